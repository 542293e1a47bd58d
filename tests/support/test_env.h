// Shared test fixtures: private temporary folders, environment guards and
// small file helpers. Each test gets its own folder so suites run in parallel.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::test {

namespace fs = std::filesystem;

// Polls the condition every 10 ms until it holds, for at most `deadline` on
// the steady clock. The bound only ends a test that went wrong: a wait for
// another thread, process or peer on a busy machine takes what it takes.
bool wait_until(const std::function<bool()>& cond, std::chrono::steady_clock::duration deadline = std::chrono::seconds(60));

// A fresh folder under the system temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / fs::path(name); }

private:
    fs::path path_;
};

// Sets or removes environment variables and restores them on destruction.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);
    // A value that is not valid Unicode on this platform (see env_set_not_unicode).
    void set_not_unicode(const std::string& name, const std::string& prefix);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fixture that points every folder variable the program reads at a private
// temporary tree: LOCALAPPDATA, ProgramData, APPDATA, TEMP, TMP, USERPROFILE,
// USERNAME, USERDOMAIN and SystemRoot (the build's stand-in system folder).
class IsolatedEnv : public ::testing::Test {
protected:
    IsolatedEnv();
    fs::path root() const { return tmp_.path(); }
    fs::path local_app_data() const { return tmp_ / "LocalAppData"; }
    fs::path program_data() const { return tmp_ / "ProgramData"; }
    fs::path app_data() const { return tmp_ / "AppData"; }
    fs::path temp() const { return tmp_ / "Temp"; }

    TempDir tmp_;
    EnvGuard env_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view bytes);  // creates parent folders

// A path whose last character is not valid Unicode: the prefix followed by an
// unpaired surrogate on Windows, by the stray byte 0xFF on POSIX.
fs::path not_unicode_path(std::string_view prefix);

// ".tmp-" and 16 hex digits: the suffix of a temporary sibling that another
// process (one that is not this test program) began to write.
std::string foreign_temp_suffix();

// Whether the tests run as a Windows program (under Wine in the cross build).
bool is_windows();

// Skips a test that needs a POSIX-only stand-in or facility.
#define VORNA_POSIX_ONLY(reason) \
    do { \
        if (::vorna::test::is_windows()) GTEST_SKIP() << (reason); \
    } while (0)

// Folder of the test program itself (the "exe dir" of code under test).
fs::path test_exe_dir();

}  // namespace vorna::test
