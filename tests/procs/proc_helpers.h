// Small helpers of the process suites: Linux /proc reads done through plain
// files, and bounded polling.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/test_env.h"

namespace vorna::test {

// A Windows program under Wine sees /bin/sh as Z:\bin\sh, so the check also
// asks whether this is a POSIX program.
inline bool have_posix_tools() {
    return !is_windows() && std::filesystem::exists("/bin/sh") && std::filesystem::exists("/proc/self");
}

#define REQUIRE_POSIX_TOOLS() \
    if (!::vorna::test::have_posix_tools()) GTEST_SKIP() << "needs /bin/sh and /proc (POSIX only)"

// Restores the current folder of the test process.
class CurrentDirGuard {
public:
    explicit CurrentDirGuard(const std::filesystem::path& to) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~CurrentDirGuard() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

// Polls until the condition holds (see wait_until).
inline bool eventually(const std::function<bool()>& cond) { return wait_until(cond); }

struct ProcStat {
    char state = '?';
    unsigned long ppid = 0, pgrp = 0, session = 0;
};

inline ProcStat proc_stat(ProcessId pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProcStat st;
    auto close = text.rfind(')');
    if (close == std::string::npos) return st;
    std::istringstream rest(text.substr(close + 1));
    rest >> st.state >> st.ppid >> st.pgrp >> st.session;
    return st;
}

inline bool listed(ProcessId pid, const std::string& name) {
    for (const auto& p : list_processes()) {
        if (p.pid == pid && p.image_name == name) return true;
    }
    return false;
}

inline bool listed_pid(ProcessId pid) {
    for (const auto& p : list_processes()) {
        if (p.pid == pid) return true;
    }
    return false;
}

// The snapshot's entry of a process once one that also meets `also` is
// listed (a bound for a hang only); nothing when none is.
inline std::optional<ProcessEntry> listed_entry(ProcessId pid,
                                                const std::function<bool(const ProcessEntry&)>& also = nullptr) {
    std::optional<ProcessEntry> found;
    eventually([&] {
        for (auto& p : list_processes()) {
            if (p.pid == pid && (!also || also(p))) found = std::move(p);
        }
        return found.has_value();
    });
    return found;
}

inline std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
        auto end = s.find('\0', start);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A copy of a system program under another file name, to run it under a chosen image name.
inline std::filesystem::path copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    return to;
}

// Ends a process the test started, whatever happened to the test.
class ProcessReaper {
public:
    ProcessReaper() = default;
    ProcessReaper(const ProcessReaper&) = delete;
    ProcessReaper& operator=(const ProcessReaper&) = delete;
    ~ProcessReaper() {
        for (ProcessId pid : pids_) {
            if (process_alive(pid)) {
                (void)terminate_process(pid);
                wait_process_exit(pid, 5000);
            }
        }
    }
    ProcessId add(ProcessId pid) {
        pids_.push_back(pid);
        return pid;
    }

private:
    std::vector<ProcessId> pids_;
};

inline std::filesystem::path which_sleep() {
    for (const char* p : {"/bin/sleep", "/usr/bin/sleep"}) {
        if (std::filesystem::exists(p)) return p;
    }
    return "/bin/sleep";
}

}  // namespace vorna::test
