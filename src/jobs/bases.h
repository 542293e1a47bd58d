// The service bases a job works with, and which bases it may talk to.
//
// A job is given the window's base; it trims it into its job base. A device
// call goes to the stored link's base when there is one (the request base);
// the make-reachable job then follows the base its resume reply names (the
// session base). A base that came from a reply or a stored link is only used
// when it is https, or plain http to a loopback address; anything else is
// refused before anything is sent to it. Pure text rules, any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "service/text_rules.h"

namespace vorna {

struct DeviceLink;

// The text without any trailing '/', is_allowed_base and refused_base_text:
// service/text_rules.h.

// The given base trimmed of white space with every trailing '/' removed; the
// built-in service base when nothing is left.
std::string job_base(std::string_view given);

// The base itself when allowed, else the refused_base_text (and the same
// line logged).
Result<std::string> checked_base(std::string_view base);

// The stored link's "base" text with trailing '/' removed, when it is a
// non-empty text; otherwise the job base. An empty stored base counts as
// absent.
std::string request_base(const DeviceLink& link, std::string_view job_base);

}  // namespace vorna
