#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "store/paths.h"
#include "support/test_env.h"

namespace vorna {
namespace {

using test::EnvGuard;
using test::TempDir;

TEST(PathsEqual, WindowsComponentRules) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"C:\\a\\b", "C:/a//b/", true},
        {"C:\\Data\\X", "c:\\Data\\X", true},
        {"C:\\Data\\X", "C:\\data\\X", false},
        {"C:\\a\\.\\b", "C:\\a\\b", true},
        {".\\a", "a", false},
        {".\\a", "./a", true},
        {"a\\..\\b", "b", false},
        {"\\\\server\\share\\x", "//server/share/x", true},
        {"\\\\server\\share\\x", "\\\\server\\other\\x", false},
        {"\\\\?\\C:\\x", "C:\\x", false},
        {"\\\\?\\C:\\x", "\\\\?\\c:\\x", true},
        {"\\\\?\\UNC\\srv\\sh\\f", "\\\\?\\UNC\\srv\\sh\\f", true},
        {"C:a", "C:\\a", false},
        {"", "", true},
        {"/var/lib/x", "/var//lib/x/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(paths_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

// A path that is not valid Unicode (an unpaired surrogate on Windows, a
// stray byte on POSIX) compares without throwing, equal only to itself: the
// stray unit is not read as U+FFFD, which would make two folders one.
TEST(PathsEqual, PathsThatAreNotUnicode) {
    const fs::path odd = test::not_unicode_path("C:\\Apps\\x") / "VornaLink.exe";
    fs::path::string_type other_text = test::not_unicode_path("C:\\Apps\\x").native();
    other_text.back() = static_cast<fs::path::value_type>(test::is_windows() ? 0xDC01 : 0xFE);
    const fs::path other = fs::path(other_text) / "VornaLink.exe";
    EXPECT_TRUE(paths_equal(odd, odd));
    EXPECT_TRUE(paths_equal(odd, fs::path(odd.native() + fs::path::string_type(1, '/'))));
    EXPECT_FALSE(paths_equal(odd, other));
    EXPECT_FALSE(paths_equal(odd, u8path("C:\\Apps\\x\xEF\xBF\xBD\\VornaLink.exe")));
    EXPECT_TRUE(same_path(odd, odd));
}

TEST(ParentDir, RootsAndEmptyHaveNone) {
    EXPECT_FALSE(parent_dir(""));
    EXPECT_FALSE(parent_dir("/"));
    EXPECT_EQ(parent_dir("/a/b"), fs::path("/a"));
    EXPECT_EQ(parent_dir("/a/b/"), fs::path("/a"));
    EXPECT_EQ(parent_dir("a"), fs::path(""));
}

TEST(SamePath, CanonicalFormsAndMissingFiles) {
    TempDir tmp;
    test::write_file(tmp / "Real.txt", "x");
    if (!test::is_windows()) {
        fs::create_directory_symlink(tmp.path(), tmp / "link");
        EXPECT_TRUE(same_path(tmp / "Real.txt", tmp / "link" / "Real.txt"));
    }
    EXPECT_TRUE(same_path(tmp / "Real.txt", tmp / "." / "Real.txt"));
    EXPECT_FALSE(same_path(tmp / "Real.txt", tmp / "Other.txt"));
    // Neither exists: compared as given, so letter case of a folder matters.
    EXPECT_FALSE(same_path(tmp / "Dir" / "f", tmp / "dir" / "f"));
    EXPECT_TRUE(same_path(tmp / "dir" / "f", tmp / "dir//f"));
}

TEST(SamePath, LetterCaseOfAnExistingFileOnWindows) {
    if (!test::is_windows()) GTEST_SKIP() << "POSIX file names are case-sensitive";
    TempDir tmp;
    test::write_file(tmp / "Real.txt", "x");
    EXPECT_TRUE(same_path(tmp / "Real.txt", tmp / "REAL.TXT"));
    // The folders' letter case and the separators do not count either.
    std::string shouted = path_utf8(tmp / "real.txt");
    for (char& c : shouted) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '\\') c = '/';
    }
    EXPECT_TRUE(same_path(tmp / "Real.txt", u8path(shouted))) << shouted;
    EXPECT_FALSE(same_path(tmp / "Real.txt", tmp / "REAL.TXT.bak"));
}

class Folders : public ::testing::Test {
protected:
    fs::path exe_dir() const { return current_exe_path()->parent_path(); }
    EnvGuard env_;
};

TEST_F(Folders, FromEnvironment) {
    env_.set("LOCALAPPDATA", "/la");
    env_.set("ProgramData", "/pd");
    EXPECT_EQ(data_dir(), fs::path("/la/Quorvex/VornaLink"));
    EXPECT_EQ(policy_dir(), fs::path("/pd/Quorvex/VornaLink"));
    EXPECT_EQ(legacy_policy_dir(), fs::path("/pd/Quorvex/Tarko"));
    EXPECT_EQ(service_dir(), fs::path("/pd/Quorvex/VornaHost"));
    EXPECT_EQ(device_json_path(), fs::path("/pd/Quorvex/VornaHost/device.json"));
}

TEST_F(Folders, EmptyValuesGiveRelativeFolders) {
    env_.set("LOCALAPPDATA", "");
    env_.set("ProgramData", "");
    EXPECT_EQ(data_dir(), fs::path("Quorvex/VornaLink"));
    EXPECT_EQ(policy_dir(), fs::path("Quorvex/VornaLink"));
    EXPECT_EQ(service_dir(), fs::path("Quorvex/VornaHost"));
}

TEST_F(Folders, UnsetValuesFallBack) {
    env_.unset("LOCALAPPDATA");
    env_.unset("ProgramData");
    EXPECT_EQ(data_dir(), exe_dir() / "VornaLink-data");
    EXPECT_EQ(policy_dir(), exe_dir());
    EXPECT_FALSE(legacy_policy_dir());
    EXPECT_EQ(service_dir(), default_program_data() / "Quorvex" / "VornaHost");
}

TEST_F(Folders, NonUnicodeValuesAreNotUsable) {
    env_.set_not_unicode("LOCALAPPDATA", "/bad");
    env_.set_not_unicode("ProgramData", "/pd");
    EXPECT_EQ(data_dir(), exe_dir() / "VornaLink-data");
    EXPECT_EQ(policy_dir(), exe_dir());
    EXPECT_FALSE(legacy_policy_dir());
    // The host service folder takes the value as it is: the stray unit
    // (an unpaired surrogate on Windows, byte 0xFF on POSIX) stays, where a
    // narrowing to UTF-8 would have made it U+FFFD and named another folder.
    const fs::path::string_type native = service_dir().native();
    const auto stray = static_cast<fs::path::value_type>(test::is_windows() ? 0xD800 : 0xFF);
    EXPECT_NE(native.find(stray), fs::path::string_type::npos);
    EXPECT_EQ(service_dir(), test::not_unicode_path("/pd") / "Quorvex" / "VornaHost");
}

TEST_F(Folders, InstallDirProbesFilesInOrder) {
    TempDir pd;
    env_.set("ProgramData", pd.path().string());
    EXPECT_EQ(find_install_dir(), fs::path("."));
    // A folder named like the streamer does not count.
    fs::create_directories(pd / "Quorvex/VornaLink/VornaAgent.exe");
    test::write_file(pd / "Quorvex/Tarko/TarkoAgent.exe", "x");
    EXPECT_EQ(find_install_dir(), pd / "Quorvex/Tarko");
    test::write_file(pd / "Quorvex/VornaLink/VornaLink.exe", "x");
    EXPECT_EQ(find_install_dir(), pd / "Quorvex/VornaLink");
    env_.unset("ProgramData");
    EXPECT_EQ(find_install_dir(), fs::path("."));
}

}  // namespace
}  // namespace vorna
