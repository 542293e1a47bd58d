// Shared set-up of the job suites that talk to a loopback peer: a private
// folder tree, the job channel, the development service in-process, a
// scripted cpp-httplib peer for replies the service never gives, a recording
// stand-in for xdg-open, and the stored link as a JSON file.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devservice/dev_service.h"
#include "jobs/job_msg.h"
#include "store/device_link.h"
#include "support/loopback_server.h"
#include "support/test_env.h"

namespace vorna {

// Readable failure output for message lists.
void PrintTo(const JobStarted& m, std::ostream* os);
void PrintTo(const JobReport& m, std::ostream* os);
void PrintTo(const AvatarFetched& m, std::ostream* os);
void PrintTo(const SessionStats& m, std::ostream* os);
void PrintTo(const KickResult& m, std::ostream* os);
void PrintTo(const InviteResult& m, std::ostream* os);
void PrintTo(const SignInPage& m, std::ostream* os);
void PrintTo(const SessionStatsFailed& m, std::ostream* os);

namespace test {

using json = nlohmann::json;

inline const std::string kPairPath = "/api/tarko/public/host-pair/";
inline const std::string kProfile = "/api/tarko/public/host-pair/profile";
// The device of the links the suites store.
inline const std::string kId = "device-0001", kSecret = "secret-0123456789";
inline const std::string kDash = " \xE2\x80\x94 ";

// The keys of a JSON object (none for anything else).
std::set<std::string> keys_of(const json& obj);

// Waits up to 20 s for the condition (polling, no timed assertion).
bool eventually(const std::function<bool()>& cond);

// A closing or status report as the jobs send it.
JobReport report(std::string text, std::optional<std::string> status, std::optional<std::string> base);

// One request a scripted peer received.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::string body;
    httplib::Headers headers;
};

// The first value of a header of the request ("" when absent).
std::string header_of(const SeenRequest& req, const std::string& name);

// A cpp-httplib peer on 127.0.0.1 that records every request its routes
// receive (before answering); routes are added before start().
class ScriptedPeer {
public:
    ScriptedPeer();
    // A route whose requests are recorded, then answered by the handler.
    void on(const std::string& method, const std::string& path, httplib::Server::Handler handler);
    bool start() { return srv_.start(); }
    std::string base() const { return srv_.base(); }
    std::vector<SeenRequest> seen() const;
    // Requests whose path is exactly `path`.
    std::vector<SeenRequest> seen(const std::string& path) const;

    // Replies with the JSON text and status.
    void reply(const std::string& method, const std::string& path, int status, std::string body,
               std::string content_type = "application/json");
    // Announces `declared` bytes, sends `sent` and drops the connection.
    void cut_off(const std::string& method, const std::string& path, std::string sent, std::size_t declared);

private:
    httplib::Server& server() { return srv_.server(); }
    LoopbackServer srv_;
    mutable std::mutex mu_;
    std::vector<SeenRequest> seen_;
};

// A linked device of the development service.
struct LinkedDevice {
    std::string device_id, device_secret, user_id, username, avatar_url, base;
};

class JobsTest : public IsolatedEnv {
protected:
    JobsTest();
    ~JobsTest() override;

    // Every message waiting in the channel, tags cleared.
    std::vector<JobMsg> drain();
    // A sender tagged with the current link generation.
    JobSender sender() const;

    // The development service, started on first use.
    DevService& dev(DevServiceOptions options = {});
    // Pairs a device at the development service and confirms it for `username`.
    LinkedDevice pair_device(const std::string& username = "Ann");
    // pair_device, then stores its link (base, id, secret, account fields).
    LinkedDevice link_device(const std::string& username = "Ann");
    // Saves a link with exactly these fields.
    void store_link(const json& fields);
    // The stored host_link.json as JSON (null when it is missing or unreadable).
    json link_file() const;
    std::filesystem::path link_path() const;

    // Puts a recording xdg-open first on PATH; it appends each URL it is
    // given to a file as one line, then exits with the code (3: xdg-open's
    // "no method available", a desktop without a browser). Returns that file.
    std::filesystem::path install_url_recorder(int exit_code = 0);
    std::vector<std::string> opened_urls() const;

    // A session with the development service: resume for the device.
    json resume_at_dev(const LinkedDevice& d);

private:
    JobSender tx_;
    JobReceiver rx_;
    std::unique_ptr<DevService> dev_;
    std::filesystem::path url_log_;
};

// The image names and arguments of a running process from /proc.
std::vector<std::string> process_argv(std::uint32_t pid);
std::filesystem::path process_cwd(std::uint32_t pid);

}  // namespace test
}  // namespace vorna
