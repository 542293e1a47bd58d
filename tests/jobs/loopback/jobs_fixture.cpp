/*
 * Supplies the shared loopback fixture: gtest printers for each job message, small JSON and
 * request helpers, a recording scripted HTTP peer, and JobsTest, which fences off proxies, owns
 * both ends of the job channel and starts the development service lazily. A test passes sender()
 * to a job, which posts its messages into the channel. drain() then collects whatever is already
 * waiting, with the tags cleared, so the messages compare equal to hand-built values. Devices are
 * paired through the service's HTTP routes and saved with save_link_and_export, and link_file()
 * reads the stored JSON back. ScriptedPeer routes must be added before start(), and each routed
 * request is recorded under a mutex before its handler answers.
 */
#include "loopback/jobs_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/env.h"
#include "platform/utf8.h"

namespace vorna {

// gtest finds these PrintTo overloads by argument lookup in this namespace, so a failing
// comparison of JobMsg vectors prints their fields.
void PrintTo(const JobStarted& m, std::ostream* os) { *os << "JobStarted{" << m.kind << "}"; }

void PrintTo(const JobReport& m, std::ostream* os) {
    *os << "JobReport{text=\"" << m.text << "\" status=" << (m.status ? "\"" + *m.status + "\"" : "-")
        << " base=" << (m.base ? "\"" + *m.base + "\"" : "-") << " flags=" << m.update_available << m.from_update_job
        << m.check_passed << "}";
}

void PrintTo(const AvatarFetched& m, std::ostream* os) {
    *os << "AvatarFetched{" << m.url << " bytes=" << (m.download ? std::to_string(m.download->byte_count) : std::string("none"));
    if (m.download && m.download->image) *os << " image=" << m.download->image->width << "x" << m.download->image->height;
    *os << "}";
}

void PrintTo(const SessionStats& m, std::ostream* os) {
    *os << "SessionStats{code=" << m.code << " url=" << m.viewer_url << " viewers=[";
    // Each viewer prints as id:name:avatar with a trailing space, followed by current/total/peak.
    for (const auto& v : m.viewers) *os << v.user_id << ":" << v.username << ":" << v.avatar_url << " ";
    *os << "] " << m.current << "/" << m.total << "/" << m.peak << " live=" << m.live << "}";
}

void PrintTo(const KickResult& m, std::ostream* os) {
    *os << "KickResult{\"" << m.text << "\" " << m.user_id << " ok=" << m.ok << "}";
}

void PrintTo(const InviteResult& m, std::ostream* os) {
    *os << "InviteResult{" << m.url << " \"" << m.text << "\" ok=" << m.ok << "}";
}

void PrintTo(const SignInPage& m, std::ostream* os) { *os << "SignInPage{" << m.url << "}"; }

void PrintTo(const SessionStatsFailed& m, std::ostream* os) {
    *os << "SessionStatsFailed{answered=" << m.service_answered << "}";
}

namespace test {

namespace fs = std::filesystem;

// Thin wrapper over wait_until, which sets the polling and the time limit.
bool eventually(const std::function<bool()>& cond) { return wait_until(cond); }

std::set<std::string> keys_of(const json& obj) {
    std::set<std::string> keys;
    if (obj.is_object()) {
        // Iterating with iterators is needed for key(), because range-for over a JSON object
        // yields only the values.
        for (auto it = obj.begin(); it != obj.end(); ++it) keys.insert(it.key());
    }
    return keys;
}

JobReport report(std::string text, std::optional<std::string> status, std::optional<std::string> base) {
    // Only text, status and base are set; every other field keeps its default, matching how the
    // tests build expected reports.
    JobReport r;
    r.text = std::move(text);
    r.status = std::move(status);
    r.base = std::move(base);
    return r;
}

std::string header_of(const SeenRequest& req, const std::string& name) {
    // find on the header multimap returns the first of any repeated header.
    auto it = req.headers.find(name);
    return it == req.headers.end() ? std::string() : it->second;
}

ScriptedPeer::ScriptedPeer() {
    // A pre-routing hook sees every request before the routes do.
    server().set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // A request without a length has an empty body (the pairing start).
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            // The request arrives const in this hook, so const_cast is needed to add the header.
            const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
        }
        // Unhandled lets normal routing go on, so the recording route still sees the request.
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

void ScriptedPeer::on(const std::string& method, const std::string& path, httplib::Server::Handler handler) {
    // The route's handler is wrapped so the request is recorded before it answers. A cut-off reply
    // or a handler that never writes still leaves the request in seen().
    auto recorded = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mu_);
            // Copies method, path, target, body and headers under mu_, because the server handles
            // requests on its own threads.
            seen_.push_back({req.method, req.path, req.target, req.body, req.headers});
        }
        handler(req, res);
    };
    // Any method other than GET is registered as POST.
    if (method == "GET") {
        server().Get(path, std::move(recorded));
    } else {
        server().Post(path, std::move(recorded));
    }
}

std::vector<SeenRequest> ScriptedPeer::seen() const {
    std::lock_guard lock(mu_);
    // Returns a copy under the lock, so callers can iterate while server threads keep appending.
    return seen_;
}

std::vector<SeenRequest> ScriptedPeer::seen(const std::string& path) const {
    std::vector<SeenRequest> out;
    for (auto& r : seen()) {
        // Matches on path only, not target, so a query string does not hide a request; the
        // comparison is exact.
        if (r.path == path) out.push_back(r);
    }
    return out;
}

void ScriptedPeer::reply(const std::string& method, const std::string& path, int status, std::string body,
                         std::string content_type) {
    // Status, body and content type are captured by value because the handler outlives this call.
    on(method, path, [status, body, content_type](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, content_type.c_str());
    });
}

void ScriptedPeer::cut_off(const std::string& method, const std::string& path, std::string sent,
                           std::size_t declared) {
    on(method, path, [sent, declared](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        // Announces `declared` bytes through a content provider. At offset 0 it writes `sent`,
        // which is shorter, and returning false aborts the response, so the client gets a
        // truncated body. For example, the avatar cut route declares 5000 bytes but sends a few
        // dozen.
        res.set_content_provider(declared, "application/json",
                                 [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write(sent.data(), sent.size());
                                     return false;  // the connection drops here
                                 });
    });
}

JobsTest::JobsTest() {
    // https requests (the built-in base) go to a closed loopback proxy, so
    // nothing leaves the machine; loopback http goes direct.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
        // Removes every other proxy variable, lower- and upper-case, so that nothing from the
        // outer environment reroutes the jobs.
        env_.unset(name);
    }
    env_.set("HTTPS_PROXY", closed_loopback_base());
    // Loopback hosts bypass the closed proxy, so scripted peers and the development service are
    // reached directly.
    env_.set("NO_PROXY", "127.0.0.1,localhost");
    // Each test gets a fresh channel and keeps both ends; jobs send through tx_, and drain() reads
    // rx_.
    auto [tx, rx] = make_job_channel();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
}

JobsTest::~JobsTest() {
    // Stops the service only if a test started it.
    if (dev_) dev_->stop();
}

std::vector<JobMsg> JobsTest::drain() {
    std::vector<JobMsg> out;
    // try_recv does not block, so drain() returns only what the jobs have already posted.
    while (auto m = rx_.try_recv()) {
        // Every message alternative has a tag; clearing it lets comparisons ignore which sender
        // posted.
        std::visit([](auto& v) { v.tag = {}; }, *m);
        out.push_back(std::move(*m));
    }
    return out;
}

// The generation is read when sender() is called, so a sender made before advance_link_generation
// carries the older one.
JobSender JobsTest::sender() const { return tx_.tagged({1, 1, link_generation()}); }

DevService& JobsTest::dev(DevServiceOptions options) {
    // Options take effect only on the first call; once the service exists, later arguments are
    // ignored.
    if (!dev_) {
        // The service's clock stands still unless a test brings its own, so a
        // session opened without a streamer stays live however slow the test.
        if (!options.clock) options.clock = [t = std::chrono::steady_clock::now()] { return t; };
        dev_ = std::make_unique<DevService>(std::move(options));
        auto port = dev_->start();
        // EXPECT rather than ASSERT, because this function must return a reference.
        EXPECT_TRUE(port) << port.error();
    }
    return *dev_;
}

LinkedDevice JobsTest::pair_device(const std::string& username) {
    DevService& d = dev();
    httplib::Client cli("127.0.0.1", d.port());
    // Pairing takes three steps: start, confirm at the service for the user, then read the status
    // with the token from start.
    auto start = cli.Post((kPairPath + "start").c_str());
    EXPECT_TRUE(start && start->status == 200);
    // On failure an empty device is returned after the failure is recorded, so callers see empty
    // fields rather than a crash.
    if (!start) return {};
    // This parse throws on a malformed body, which fails the test.
    const json s = json::parse(start->body);
    const std::string id = s.value("pair_id", "");
    auto confirmed = d.confirm_pairing(id, username);
    EXPECT_TRUE(confirmed) << confirmed.error();
    // The status call authenticates with the pair_token from the start reply.
    auto ready = cli.Get((kPairPath + "status?id=" + id).c_str(), {{"X-Vorna-Pair-Token", s.value("pair_token", "")}});
    EXPECT_TRUE(ready && ready->status == 200);
    if (!ready) return {};
    const json r = json::parse(ready->body);
    return {r.value("device_id", ""), r.value("device_secret", ""), r.value("user_id", ""),
            r.value("username", ""),  r.value("avatar_url", ""),    r.value("base", "")};
}

LinkedDevice JobsTest::link_device(const std::string& username) {
    LinkedDevice d = pair_device(username);
    // Stores the account fields and base but no session keys; resume_at_dev opens the session
    // separately.
    store_link({{"base", d.base},
                {"device_id", d.device_id},
                {"device_secret", d.device_secret},
                {"username", d.username},
                {"user_id", d.user_id},
                {"avatar_url", d.avatar_url}});
    return d;
}

void JobsTest::store_link(const json& fields) {
    auto saved = save_link_and_export(DeviceLink(fields));
    // Saving also writes the export that the tests look for as device.json under service_dir().
    ASSERT_TRUE(saved) << saved.error();
}

fs::path JobsTest::link_path() const { return link_file_paths().front(); }

json JobsTest::link_file() const {
    std::ifstream in(link_path(), std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsed without exceptions, so a damaged file does not throw here.
    return json::parse(ss.str(), nullptr, false);
}

fs::path JobsTest::install_url_recorder(int exit_code) {
    const fs::path bin = root() / "bin";
    url_log_ = root() / "opened-urls.txt";
    // The script appends its first argument as one line to the log, then exits with the given
    // code.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + url_log_.string() + "'\nexit " +
                                     std::to_string(exit_code) + "\n");
    // owner_all makes the script executable for the test user.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const auto path = env_raw("PATH");
    // The recorder goes first on PATH so it shadows any real xdg-open; the old PATH follows after
    // a colon when there is one.
    env_.set("PATH", bin.string() + (path ? ":" + *path : std::string()));
    return url_log_;
}

std::vector<std::string> JobsTest::opened_urls() const {
    std::vector<std::string> urls;
    std::ifstream in(url_log_);
    // A missing log gives an empty list.
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
}

json JobsTest::resume_at_dev(const LinkedDevice& d) {
    httplib::Client cli("127.0.0.1", dev().port());
    const json body{{"device_id", d.device_id}, {"device_secret", d.device_secret}};
    auto r = cli.Post((kPairPath + "resume").c_str(), body.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200);
    // A failed request or malformed body gives an empty JSON value instead of throwing.
    return r ? json::parse(r->body, nullptr, false) : json();
}

std::vector<std::string> process_argv(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    std::string arg;
    // cmdline separates arguments with NUL bytes; each NUL ends one argument, and bytes after the
    // last NUL are dropped.
    for (char c; in.get(c);) {
        if (c == '\0') {
            argv.push_back(arg);
            arg.clear();
        } else {
            arg += c;
        }
    }
    return argv;
}

fs::path process_cwd(std::uint32_t pid) {
    std::error_code ec;
    // The error_code overload returns an empty path instead of throwing when the process is gone.
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
}

}  // namespace test
}  // namespace vorna
