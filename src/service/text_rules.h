// Small text rules of the service client: the trailing-'/' rule for service
// bases and the rule of which bases may receive requests (for the jobs and
// the base resolution alike). White-space trimming and ASCII lower case live
// in platform/utf8.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace vorna {

// The text with every trailing '/' removed (all of them).
std::string strip_trailing_slashes(std::string_view s);

// Whether a base may receive requests: "https://" followed by a host, or
// "http://" to 127.0.0.1, [::1] or localhost (any port). Letter case of the
// scheme and host is ignored. A base holding white space, a control
// character or a backslash, or user info before its host, is never allowed
// (parsers disagree on those); nor is a host the HTTP client cannot reach
// (url_origin: brackets only around an IPv6 address, a name only of the
// characters a host name holds).
// Also the test for a page the sign-in opens in the browser, and for every
// candidate of the base resolution.
bool is_allowed_base(std::string_view base);

// "refused service base {base} — only https or loopback http", the base
// named by url_scheme_and_host: its scheme, host and port, a user part as
// "***@", and "(unreadable URL)" for a text that does not read as a URL
// (whose user part, a password perhaps, cannot be told apart).
std::string refused_base_text(std::string_view base);

}  // namespace vorna
