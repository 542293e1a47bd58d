// The service API: one small function per endpoint, so job code names the
// call, not the URL. Each builds the exact URL, method, headers and body of
// its endpoint and returns the reply's status and body; what a reply means
// is up to the job that asked.
//
// Base rule: the pairing, resume, end-session and unlink calls first remove
// every trailing '/' from the base; mint-invite, kick-viewer and
// session-status append the path to the base exactly as given; the profile
// call does either, as its caller says. Device calls POST a compact JSON
// object with the keys in ascending order and Content-Type
// "application/json"; they and the pairing status poll carry credentials, so
// their redirects stay on the same origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "service/http_client.h"

namespace vorna {

// Whole-request time-outs of the callers, in seconds.
inline constexpr std::uint64_t TIMEOUT_VERSION_CHECK_S = 12;
inline constexpr std::uint64_t TIMEOUT_UPDATE_WORKER_S = 180;
inline constexpr std::uint64_t TIMEOUT_PAIRING_S = 15;
inline constexpr std::uint64_t TIMEOUT_RESUME_S = 15;
inline constexpr std::uint64_t TIMEOUT_END_SESSION_S = 10;
inline constexpr std::uint64_t TIMEOUT_MINT_INVITE_S = 12;
inline constexpr std::uint64_t TIMEOUT_KICK_VIEWER_S = 10;
inline constexpr std::uint64_t TIMEOUT_SESSION_STATUS_S = 8;
inline constexpr std::uint64_t TIMEOUT_PROFILE_REFRESH_S = 12;
inline constexpr std::uint64_t TIMEOUT_PROFILE_AFTER_SIGN_IN_S = 8;
inline constexpr std::uint64_t TIMEOUT_UNLINK_S = 8;
inline constexpr std::uint64_t TIMEOUT_UNLINK_UNINSTALL_S = 6;
inline constexpr std::uint64_t TIMEOUT_AVATAR_S = 12;

inline constexpr std::string_view PATH_PUBLIC_AGENT_VERSION = "/api/tarko/public/agent-version";
inline constexpr std::string_view PATH_AGENT_VERSION = "/api/tarko/agent-version";
inline constexpr std::string_view PATH_LOCAL_AGENT_VERSION = "/api/tarko/local/agent-version";
inline constexpr std::string_view PATH_PAIR_START = "/api/tarko/public/host-pair/start";
inline constexpr std::string_view PATH_PAIR_STATUS = "/api/tarko/public/host-pair/status";
inline constexpr std::string_view PATH_RESUME = "/api/tarko/public/host-pair/resume";
inline constexpr std::string_view PATH_END_SESSION = "/api/tarko/public/host-pair/end-session";
inline constexpr std::string_view PATH_MINT_INVITE = "/api/tarko/public/host-pair/mint-invite";
inline constexpr std::string_view PATH_KICK_VIEWER = "/api/tarko/public/host-pair/kick-viewer";
inline constexpr std::string_view PATH_SESSION_STATUS = "/api/tarko/public/host-pair/session-status";
inline constexpr std::string_view PATH_PROFILE = "/api/tarko/public/host-pair/profile";
inline constexpr std::string_view PATH_UNLINK = "/api/tarko/public/host-pair/unlink";
inline constexpr std::string_view PATH_PUBLIC_AGENT_DOWNLOAD = "/api/tarko/public/agent-download";
inline constexpr std::string_view PATH_LOCAL_AGENT_DOWNLOAD = "/api/tarko/local/agent-download";
inline constexpr std::string_view PATH_HOST_DOWNLOAD = "/api/tarko/public/host-download";
inline constexpr std::string_view PATH_HOST_EXE_DOWNLOAD = "/api/tarko/public/VornaHost.exe";

inline constexpr std::string_view PAIR_TOKEN_HEADER = "X-Vorna-Pair-Token";
inline constexpr std::string_view AVATAR_ACCEPT = "image/png,image/jpeg,image/webp,image/*;q=0.8";

// The stored device link's identifier and unsealed secret.
struct DeviceCredentials {
    std::string device_id;
    std::string device_secret;
};

// A reply whose head arrived.
struct ApiReply {
    int status = 0;
    std::string body;
    // Set when the body could not be read whole (also "reply too large from {url}").
    std::optional<std::string> body_error;

    bool success() const { return is_success_status(status); }
    // The whole body, or the reason it could not be read.
    Result<std::string> whole_body() const;
    // The body read as one JSON document, or the read or parse error text.
    Result<nlohmann::json> json() const;
};

// The text of a JSON library error without the library's quote of the input
// it was reading (a reply's bytes: a session claim, a pair token): the
// position and the reason, as in "parse error at line 1, column 9: syntax
// error while parsing value - invalid literal".
std::string json_error_text(const nlohmann::json::exception& e);

// A reply's value as text: the empty text when the reply is no object, or
// the value is missing or not a text.
std::string reply_string(const nlohmann::json& reply, const char* key);

// Whether a base is a loopback development base by the plain, case-sensitive
// substring test: it contains "127.0.0.1" or "localhost" anywhere.
bool is_loopback_base(std::string_view base);

// Every '+' written "%2B", then every '/' written "%2F"; nothing else changes.
std::string escape_query_token(std::string_view text);

// Compact JSON with the keys in ascending byte order, the device call body.
std::string device_call_body(const DeviceCredentials& creds, const nlohmann::json& extra = nlohmann::json::object());

// Rows 1 to 3: the version URLs of a base, in the order they are tried
// (the local one only for a loopback base). The base is used as given.
std::vector<std::string> agent_version_urls(std::string_view base);
// Rows 13 and 14: the streamer download URLs.
std::vector<std::string> agent_download_urls(std::string_view base);
// Rows 15 and 16: the download URLs of this program.
std::vector<std::string> host_download_urls(std::string_view base);

// Row 4: POST, no body.
Result<ApiReply> api_pair_start(ApiClient& client, std::string_view base);
// Row 5: GET status?id=<escaped pair id> with the pair-token header.
std::string pair_status_url(std::string_view base, std::string_view pair_id);
Result<ApiReply> api_pair_status(ApiClient& client, std::string_view base, std::string_view pair_id,
                                 std::string_view pair_token);
// Rows 6, 7 and 12 (base without trailing '/').
Result<ApiReply> api_resume(ApiClient& client, std::string_view base, const DeviceCredentials& creds);
Result<ApiReply> api_end_session(ApiClient& client, std::string_view base, const DeviceCredentials& creds);
Result<ApiReply> api_unlink(ApiClient& client, std::string_view base, const DeviceCredentials& creds);
// Rows 8, 9 and 10 (base exactly as given).
Result<ApiReply> api_mint_invite(ApiClient& client, std::string_view base, const DeviceCredentials& creds);
Result<ApiReply> api_kick_viewer(ApiClient& client, std::string_view base, const DeviceCredentials& creds,
                                 std::string_view user_id);
Result<ApiReply> api_session_status(ApiClient& client, std::string_view base, const DeviceCredentials& creds);
// Row 11: the profile refresh appends to the base as given; the profile
// request right after sign-in strips trailing '/' first.
enum class BaseForm { AsGiven, StripSlashes };
Result<ApiReply> api_profile(ApiClient& client, std::string_view base, const DeviceCredentials& creds, BaseForm form);
// Row 17: the avatar image, with its own user agent and Accept header.
Result<ApiReply> api_fetch_avatar(ApiClient& client, std::string_view url);

}  // namespace vorna
