// Shared fixture of the service tests: an isolated environment without proxy
// or base overrides, https kept on the machine by a dead-end loopback proxy,
// and a view of the lines the log gained during a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "service/base_resolution.h"
#include "store/log.h"
#include "support/loopback_server.h"
#include "support/test_env.h"

namespace vorna::test {

class ServiceTest : public IsolatedEnv {
protected:
    ServiceTest() {
        for (auto name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                          "no_proxy", "REQUEST_METHOD", "TARKO_BASE_URL", "VORNA_BASE_URL", "QUORVEX_VORNA_URL",
                          "VORNA_DEV_FALLBACK"}) {
            env_.unset(name);
        }
        set_dev_fallback_enabled(false);
        // Requests to the built-in https base go to this proxy, which refuses
        // the tunnel at once, so no test leaves the machine.
        dead_proxy_.server().set_error_handler([](const httplib::Request&, httplib::Response& res) { res.status = 403; });
        EXPECT_TRUE(dead_proxy_.start());
        env_.set("HTTPS_PROXY", dead_proxy_.base());
    }
    ~ServiceTest() override { set_dev_fallback_enabled(false); }

    LoopbackServer dead_proxy_;
};

// Turns the log on for its lifetime and shows what was appended meanwhile.
class LogCapture {
public:
    LogCapture() : was_on_(gui_log_on()) {
        std::error_code ec;
        start_ = std::filesystem::file_size(gui_log_path(), ec);
        if (ec) start_ = 0;
        set_gui_log_enabled(true);
    }
    ~LogCapture() { set_gui_log_enabled(was_on_); }

    std::string text() const {
        std::ifstream in(gui_log_path(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(start_));
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Whether a line ends with exactly this message ("[stamp] message").
    bool has_line(const std::string& message) const {
        std::istringstream in(text());
        std::string line;
        while (std::getline(in, line)) {
            auto pos = line.find("] ");
            if (pos != std::string::npos && line.substr(pos + 2) == message) return true;
        }
        return false;
    }

private:
    bool was_on_;
    std::uintmax_t start_ = 0;
};

}  // namespace vorna::test
