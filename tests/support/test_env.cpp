#include "support/test_env.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/system.h"

namespace vorna::test {

bool wait_until(const std::function<bool()>& cond, std::chrono::steady_clock::duration deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto base = fs::temp_directory_path();
    for (;;) {
        auto p = base / ("vorna-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = fs::canonical(p);
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Undo read-only modes tests may have set, then remove everything.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

EnvGuard::~EnvGuard() {
    for (auto& [name, value] : saved_) {
        if (value) {
            env_set(name, *value);
        } else {
            env_unset(name);
        }
    }
}

void EnvGuard::remember(const std::string& name) {
    if (saved_.count(name)) return;
    saved_[name] = env_raw(name);
}

void EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    env_set(name, value);
}

void EnvGuard::set_not_unicode(const std::string& name, const std::string& prefix) {
    remember(name);
    env_set_not_unicode(name, prefix);
}

void EnvGuard::unset(const std::string& name) {
    remember(name);
    env_unset(name);
}

IsolatedEnv::IsolatedEnv() {
    for (auto sub : {"LocalAppData", "ProgramData", "AppData", "Temp", "Profile"}) {
        fs::create_directories(tmp_ / sub);
    }
    env_.set("LOCALAPPDATA", local_app_data().string());
    env_.set("ProgramData", program_data().string());
    env_.set("APPDATA", app_data().string());
    env_.set("TEMP", temp().string());
    env_.set("TMP", temp().string());
    env_.set("USERPROFILE", (tmp_ / "Profile").string());
    env_.set("USERNAME", "tester");
    env_.set("USERDOMAIN", "TESTPC");
    env_.set("SystemRoot", default_system_root().string());
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path not_unicode_path(std::string_view prefix) {
    fs::path::string_type text = fs::path(std::u8string(prefix.begin(), prefix.end())).native();
    text.push_back(static_cast<fs::path::value_type>(is_windows() ? 0xD800 : 0xFF));
    return fs::path(text);
}

std::string foreign_temp_suffix() {
    char buf[24];
    std::snprintf(buf, sizeof buf, ".tmp-%08x%08x", static_cast<unsigned>(current_process_id() ^ 0x5A5A5A5Au),
                  0x00C0FFEEu);
    return buf;
}

bool is_windows() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

fs::path test_exe_dir() {
    auto exe = current_exe_path();
    return exe ? exe->parent_path() : fs::current_path();
}

}  // namespace vorna::test
