// Fixture of the host service folder suites: a private ProgramData, private
// seal key folders, recording icacls at a private SystemRoot and a fresh
// once-only hardening guard.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf8.h"
#include "prelogin/paths.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace vorna::test {

class ServiceFolderEnv : public IsolatedEnv {
protected:
    ServiceFolderEnv() {
        env_.set("VORNA_SEAL_USER_DIR", path_utf8(tmp_ / "seal-user"));
        env_.set("VORNA_SEAL_MACHINE_DIR", path_utf8(tmp_ / "seal-machine"));
        env_.set("SystemRoot", path_utf8(fake_root()));
        reset_service_dir_hardened_for_tests();
    }

    fs::path fake_root() const { return tmp_ / "FakeWindows"; }
    fs::path svc() const { return program_data() / "Quorvex" / "VornaHost"; }

    // Installs the recording icacls (on POSIX; the fakes are shell scripts).
    FakeTool icacls(const FakeScript& script = {}) { return write_fake_tool(fake_root(), "icacls.exe", script); }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        const std::string text = read_file(svc() / "service.log");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    // The messages of service.log, without their time stamps.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        for (const std::string& line : log_lines()) {
            const auto pos = line.find("] ");
            out.push_back(pos == std::string::npos ? line : line.substr(pos + 2));
        }
        return out;
    }
};

// The four icacls runs of harden_acl for a path, as recorded argument vectors.
inline std::vector<std::vector<std::string>> acl_runs(const std::string& path, const std::string& account) {
    std::vector<std::vector<std::string>> runs = {
        {path, "/inheritance:r"},
        {path, "/grant:r", "*S-1-5-18:(F)"},
        {path, "/grant:r", "*S-1-5-32-544:(F)"},
    };
    if (!account.empty()) runs.push_back({path, "/grant:r", account + ":(F)"});
    return runs;
}

// Polls until the condition holds (see wait_until).
inline bool eventually(const std::function<bool()>& cond) { return wait_until(cond); }

}  // namespace vorna::test
