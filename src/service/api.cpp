#include "service/api.h"

#include "service/text_rules.h"
#include "store/version.h"

namespace vorna {
namespace {

Result<ApiReply> to_reply(Result<HttpResponse> r) {
    if (!r) return make_error(r.error());
    ApiReply reply;
    reply.status = r->status;
    reply.body = std::move(r->body);
    reply.body_error = std::move(r->body_error);
    return reply;
}

std::string join(std::string_view base, std::string_view path) {
    std::string url(base);
    url += path;
    return url;
}

Result<ApiReply> device_call(ApiClient& client, std::string url, const DeviceCredentials& creds,
                             const nlohmann::json& extra = nlohmann::json::object()) {
    return to_reply(client.request("POST", url, {{"Content-Type", "application/json"}}, device_call_body(creds, extra),
                                   Carries::Credentials));
}

}  // namespace

Result<std::string> ApiReply::whole_body() const {
    if (body_error) return make_error(*body_error);
    return body;
}

Result<nlohmann::json> ApiReply::json() const {
    if (body_error) return make_error(*body_error);
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return make_error(json_error_text(e));
    }
}

std::string reply_string(const nlohmann::json& reply, const char* key) {
    if (!reply.is_object()) return {};
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string json_error_text(const nlohmann::json::exception& e) {
    std::string text = e.what();
    // The library's own words come first; from these markers on it quotes
    // the bytes it was reading (perhaps followed by what it expected).
    for (std::string_view marker : {std::string_view("; last read: '"), std::string_view(" parsing '")}) {
        if (const std::size_t at = text.find(marker); at != std::string::npos) text.resize(at);
    }
    // "[json.exception.parse_error.101] " names the library's exception, not the reply.
    if (text.rfind("[json.exception.", 0) == 0) {
        if (const std::size_t close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

bool is_loopback_base(std::string_view base) {
    return base.find("127.0.0.1") != std::string_view::npos || base.find("localhost") != std::string_view::npos;
}

std::string escape_query_token(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '+') {
            out += "%2B";
        } else if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
    return out;
}

std::string device_call_body(const DeviceCredentials& creds, const nlohmann::json& extra) {
    // nlohmann::json keeps object keys sorted, so dump() gives ascending order.
    nlohmann::json body = extra.is_object() ? extra : nlohmann::json::object();
    body["device_id"] = creds.device_id;
    body["device_secret"] = creds.device_secret;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> agent_version_urls(std::string_view base) {
    std::vector<std::string> urls{join(base, PATH_PUBLIC_AGENT_VERSION), join(base, PATH_AGENT_VERSION)};
    if (is_loopback_base(base)) urls.push_back(join(base, PATH_LOCAL_AGENT_VERSION));
    return urls;
}

std::vector<std::string> agent_download_urls(std::string_view base) {
    std::vector<std::string> urls{join(base, PATH_PUBLIC_AGENT_DOWNLOAD)};
    if (is_loopback_base(base)) urls.push_back(join(base, PATH_LOCAL_AGENT_DOWNLOAD));
    return urls;
}

std::vector<std::string> host_download_urls(std::string_view base) {
    return {join(base, PATH_HOST_DOWNLOAD), join(base, PATH_HOST_EXE_DOWNLOAD)};
}

Result<ApiReply> api_pair_start(ApiClient& client, std::string_view base) {
    return to_reply(client.request("POST", join(strip_trailing_slashes(base), PATH_PAIR_START)));
}

std::string pair_status_url(std::string_view base, std::string_view pair_id) {
    return join(strip_trailing_slashes(base), PATH_PAIR_STATUS) + "?id=" + escape_query_token(pair_id);
}

Result<ApiReply> api_pair_status(ApiClient& client, std::string_view base, std::string_view pair_id,
                                 std::string_view pair_token) {
    return to_reply(client.request("GET", pair_status_url(base, pair_id),
                                   {{std::string(PAIR_TOKEN_HEADER), std::string(pair_token)}}, {},
                                   Carries::Credentials));
}

Result<ApiReply> api_resume(ApiClient& client, std::string_view base, const DeviceCredentials& creds) {
    return device_call(client, join(strip_trailing_slashes(base), PATH_RESUME), creds);
}

Result<ApiReply> api_end_session(ApiClient& client, std::string_view base, const DeviceCredentials& creds) {
    return device_call(client, join(strip_trailing_slashes(base), PATH_END_SESSION), creds);
}

Result<ApiReply> api_unlink(ApiClient& client, std::string_view base, const DeviceCredentials& creds) {
    return device_call(client, join(strip_trailing_slashes(base), PATH_UNLINK), creds);
}

Result<ApiReply> api_mint_invite(ApiClient& client, std::string_view base, const DeviceCredentials& creds) {
    return device_call(client, join(base, PATH_MINT_INVITE), creds);
}

Result<ApiReply> api_kick_viewer(ApiClient& client, std::string_view base, const DeviceCredentials& creds,
                                 std::string_view user_id) {
    return device_call(client, join(base, PATH_KICK_VIEWER), creds, {{"user_id", std::string(user_id)}});
}

Result<ApiReply> api_session_status(ApiClient& client, std::string_view base, const DeviceCredentials& creds) {
    return device_call(client, join(base, PATH_SESSION_STATUS), creds);
}

Result<ApiReply> api_profile(ApiClient& client, std::string_view base, const DeviceCredentials& creds, BaseForm form) {
    const std::string b = form == BaseForm::StripSlashes ? strip_trailing_slashes(base) : std::string(base);
    return device_call(client, join(b, PATH_PROFILE), creds);
}

Result<ApiReply> api_fetch_avatar(ApiClient& client, std::string_view url) {
    return to_reply(client.get(url, {{"User-Agent", user_agent() + " (avatar)"}, {"Accept", std::string(AVATAR_ACCEPT)}}));
}

}  // namespace vorna
