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

// The text without any trailing '/' (service/text_rules.h).
std::string strip_trailing_slashes(std::string_view base);

// The given base trimmed of white space with every trailing '/' removed; the
// built-in service base when nothing is left.
std::string job_base(std::string_view given);

// Whether a base may receive requests: "https://" followed by a host, or
// "http://" to 127.0.0.1, [::1] or localhost (any port). Letter case of the
// scheme and host is ignored. A base holding white space, a control
// character or a backslash, or user info before its host, is never allowed
// (parsers disagree on those); nor is a host the HTTP client cannot reach
// (url_origin: brackets only around an IPv6 address, a name only of the
// characters a host name holds).
// Also the test for a page the sign-in opens in the browser.
bool is_allowed_base(std::string_view base);

// "refused service base {base} — only https or loopback http", where
// everything between the base's "://" and its last '@' (a user part, with a
// password that may hold any character) is shown as "***".
std::string refused_base_text(std::string_view base);

// The base itself when allowed, else the refused_base_text (and the same
// line logged).
Result<std::string> checked_base(std::string_view base);

// The stored link's "base" text with trailing '/' removed, when it is a
// non-empty text; otherwise the job base. An empty stored base counts as
// absent.
std::string request_base(const DeviceLink& link, std::string_view job_base);

}  // namespace vorna
