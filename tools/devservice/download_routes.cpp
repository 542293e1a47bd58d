// The development service's downloads and version: the version record at
// its three URLs, the streamer's and this program's downloads with the
// digests the record gives, and the account and viewer pictures the replies
// point at.
#include "service_state.h"

#include <algorithm>
#include <regex>

#include "avatar_png.h"
#include "platform/hash.h"
#include "replies.h"

namespace vorna {

using namespace devservice;

Result<void> DevService::Impl::load_downloads() {
    std::string error;
    if (!opts.agent_file.empty()) {
        agent_bytes = read_file(opts.agent_file, error);
        if (!agent_bytes) return make_error(error);
        agent_sha = sha256_hex(*agent_bytes);
    }
    if (!opts.host_file.empty()) {
        host_bytes = read_file(opts.host_file, error);
        if (!host_bytes) return make_error(error);
        host_sha = sha256_hex(*host_bytes);
    }
    return {};
}

void DevService::Impl::version_record(const httplib::Request&, httplib::Response& res) const {
    nlohmann::ordered_json host;
    host["available"] = host_bytes.has_value();
    host["version"] = opts.version;
    host["sha256"] = host_bytes ? nlohmann::ordered_json(host_sha) : nlohmann::ordered_json(nullptr);
    host["filename"] = "VornaLink.exe";
    nlohmann::ordered_json rec;
    rec["ok"] = true;
    rec["available"] = agent_bytes.has_value();
    rec["version"] = opts.version;
    rec["sha256"] = agent_bytes ? nlohmann::ordered_json(agent_sha) : nlohmann::ordered_json(nullptr);
    rec["bytes"] = agent_bytes ? nlohmann::ordered_json(agent_bytes->size()) : nlohmann::ordered_json(nullptr);
    rec["host"] = host;
    res.status = 200;
    res.set_content(rec.dump(), "application/json");
}

void DevService::Impl::download(const std::optional<std::string>& bytes, const char* filename, const char* what,
                                httplib::Response& res) {
    if (!bytes) return reply_error(res, 404, std::string("no ") + what + " build published");
    res.status = 200;
    res.set_header("Content-Disposition", std::string("attachment; filename=\"") + filename + "\"");
    // Written piece by piece: the library gives each send the write
    // time-out, and on Windows one send of a whole large build can take
    // longer than that while the client reads, which would cut the body.
    const std::string* data = &*bytes;
    res.set_content_provider(data->size(), "application/octet-stream",
                             [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 constexpr std::size_t kPiece = 256 * 1024;
                                 return sink.write(data->data() + offset, std::min(length, kPiece));
                             });
}

void DevService::Impl::add_download_routes() {
    // Rows 1 to 3: the version record at its three URLs.
    for (const char* p : {"/api/tarko/public/agent-version", "/api/tarko/agent-version",
                          "/api/tarko/local/agent-version"}) {
        get(p, [this](const httplib::Request& req, httplib::Response& res) { version_record(req, res); });
    }

    // Rows 13 to 16: the downloads, whose digests the version record gives.
    for (const char* p : {"/api/tarko/public/agent-download", "/api/tarko/local/agent-download"}) {
        get(p, [this](const httplib::Request&, httplib::Response& res) {
            download(agent_bytes, "VornaAgent.exe", "streamer", res);
        });
    }
    for (const char* p : {"/api/tarko/public/host-download", "/api/tarko/public/VornaHost.exe"}) {
        const std::string pattern = std::regex_replace(std::string(p), std::regex("\\."), "\\.");
        routes.push_back({"GET", p});
        server.Get(pattern, [this](const httplib::Request&, httplib::Response& res) {
            download(host_bytes, "VornaLink.exe", "host", res);
        });
    }

    // Row 17: the account and viewer pictures the replies point at.
    server.Get(R"(/avatars/([0-9A-Za-z_-]{1,64})\.png)", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 200;
        res.set_content(avatar_png(req.matches[1]), "image/png");
    });
}

}  // namespace vorna
