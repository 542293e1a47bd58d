// sha256_file_hex and write_if_changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/hash.h"
#include "platform/utf8.h"
#include "store/files.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

class Sha256File : public test::IsolatedEnv {};

TEST_F(Sha256File, EmptyFileGivesHashOfNoBytes) {
    const auto p = root() / "empty.bin";
    write_file(p, "");
    EXPECT_EQ(sha256_file_hex(p), std::optional<std::string>(kEmptySha));
}

TEST_F(Sha256File, KnownContentIsLowerCaseHex) {
    const auto p = root() / "abc.txt";
    write_file(p, "abc");
    EXPECT_EQ(sha256_file_hex(p), std::optional<std::string>(kAbcSha));
}

TEST_F(Sha256File, MissingFileGivesNothing) {
    EXPECT_EQ(sha256_file_hex(root() / "nope.bin"), std::nullopt);
}

TEST_F(Sha256File, FolderGivesNothing) {
    fs::create_directories(root() / "dir");
    EXPECT_EQ(sha256_file_hex(root() / "dir"), std::nullopt);
}

TEST_F(Sha256File, LargeFileMatchesHashOfItsBytes) {
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto p = root() / "big.bin";
    write_file(p, bytes);
    EXPECT_EQ(sha256_file_hex(p), std::optional<std::string>(sha256_hex(bytes)));
}

class WriteIfChanged : public test::IsolatedEnv {};

TEST_F(WriteIfChanged, MissingFileCreatesParentsAndReturnsTrue) {
    const auto p = root() / "a" / "b" / "c" / "VornaAgent.exe";
    auto r = write_if_changed(p, "payload");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(read_file(p), "payload");
    EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"VornaAgent.exe"});
}

TEST_F(WriteIfChanged, SameBytesReturnsFalseAndKeepsModificationTime) {
    const auto p = root() / "data" / "VornaAgent.exe";
    ASSERT_TRUE(write_if_changed(p, "same bytes").ok());
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(p, old_time);
    // As stored, in the file system's own resolution.
    const auto stored = fs::last_write_time(p);
    ASSERT_LT(stored, fs::file_time_type::clock::now() - std::chrono::hours(24));

    auto r = write_if_changed(p, "same bytes");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(fs::last_write_time(p), stored);
    EXPECT_EQ(read_file(p), "same bytes");
    EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"VornaAgent.exe"});
}

TEST_F(WriteIfChanged, DifferentBytesRewriteAndReturnTrue) {
    const auto p = root() / "data" / "VornaAgent.exe";
    ASSERT_TRUE(write_if_changed(p, "first").ok());
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(p, old_time);

    auto same_size = write_if_changed(p, "FIRST");
    ASSERT_TRUE(same_size.ok()) << same_size.error();
    EXPECT_TRUE(*same_size);
    EXPECT_EQ(read_file(p), "FIRST");
    EXPECT_NE(fs::last_write_time(p), old_time);

    auto other_size = write_if_changed(p, "a longer second payload");
    ASSERT_TRUE(other_size.ok()) << other_size.error();
    EXPECT_TRUE(*other_size);
    EXPECT_EQ(read_file(p), "a longer second payload");

    auto shorter = write_if_changed(p, "");
    ASSERT_TRUE(shorter.ok()) << shorter.error();
    EXPECT_TRUE(*shorter);
    EXPECT_EQ(read_file(p), "");
    EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"VornaAgent.exe"});
}

TEST_F(WriteIfChanged, PathIsAFolderGivesWriteErrorAndLeavesNoTempFile) {
    const auto p = root() / "data" / "VornaAgent.exe";
    fs::create_directories(p);
    auto r = write_if_changed(p, "payload");
    ASSERT_FALSE(r.ok());
    const std::string head = "write " + p.string() + ": ";
    EXPECT_EQ(r.error().substr(0, head.size()), head) << r.error();
    EXPECT_GT(r.error().size(), head.size()) << "the system's error text follows";
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"VornaAgent.exe"});
}

TEST_F(WriteIfChanged, ParentIsAFileGivesMkdirError) {
    write_file(root() / "blocker", "not a folder");
    const auto p = root() / "blocker" / "sub" / "VornaAgent.exe";
    auto r = write_if_changed(p, "payload");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("mkdir ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("mkdir ").size());
    EXPECT_EQ(read_file(root() / "blocker"), "not a folder");
}

TEST_F(WriteIfChanged, ReplacingKeepsTheFilesPermissions) {
    const auto p = root() / "VornaAgent.exe";
    write_file(p, "old build");
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    // As the system reports it (Windows knows only the read-only attribute).
    const auto mode = fs::status(p).permissions() & fs::perms::mask;
    auto r = write_if_changed(p, "new build");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, mode);
}

TEST_F(WriteIfChanged, ThroughALinkTheNamedFileIsReplacedAndTheLinkStays) {
    const auto real = root() / "store" / "VornaAgent.exe";
    write_file(real, "old build");
    const auto link = root() / "data" / "VornaAgent.exe";
    fs::create_directories(link.parent_path());
    std::error_code ec;
    fs::create_symlink(real, link, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

    auto r = write_if_changed(link, "new build");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(read_file(real), "new build");
    EXPECT_EQ(names_in(real.parent_path()), std::vector<std::string>{"VornaAgent.exe"});
}

TEST_F(WriteIfChanged, ASaveRemovesTemporaryFilesThatEarlierProcessesLeft) {
    const auto p = root() / "data" / "VornaAgent.exe";
    write_file(p, "old build");
    const fs::path dir = p.parent_path();
    const std::string foreign = "VornaAgent.exe" + test::foreign_temp_suffix();
    write_file(dir / foreign, "half a build");
    write_file(dir / "VornaAgent.exe.tmp-0123456789abcdef", "from an older version");
    // Being written by this process right now: stays.
    const fs::path own = unique_temp_path(p);
    write_file(own, "another thread's write");
    // Other names stay too; the fixed temporary names go only with a deleted file.
    for (const char* other : {"VornaAgent.exe.tmp-notahexnumber00", "VornaAgent.exe.tmp-0123",
                              "VornaInputHelper.exe.tmp-0123456789abcdef", "VornaAgent.exe.bak", "VornaAgent.tmp"}) {
        write_file(dir / other, "x");
    }

    // Nothing changed, nothing saved: nothing removed.
    ASSERT_TRUE(write_if_changed(p, "old build").ok());
    EXPECT_TRUE(fs::exists(dir / foreign));

    auto r = write_if_changed(p, "new build");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
    auto names = names_in(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> want{"VornaAgent.exe", "VornaAgent.exe.bak", "VornaAgent.tmp", "VornaAgent.exe.tmp-0123",
                                  "VornaAgent.exe.tmp-notahexnumber00", path_utf8(own.filename()),
                                  "VornaInputHelper.exe.tmp-0123456789abcdef"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
}

TEST_F(WriteIfChanged, TemporarySiblingsOfADeletedFileGoWithIt) {
    // What the unlink and the uninstall call for each file they delete.
    const fs::path dir = root() / "VornaHost";
    const fs::path own = unique_temp_path(dir / "device.json");
    for (const std::string& name : {std::string("device.tmp"), std::string("device.json.tmp"),
                                    "device.json" + test::foreign_temp_suffix(), path_utf8(own.filename()),
                                    std::string("device.json.bak"), std::string("service.log")}) {
        write_file(dir / name, "x");
    }
    fs::create_directories(dir / "device.json.tmp-00000000deadbeef");  // a folder: not a save's
    fs::create_directories(dir / "sub.tmp");
    remove_temp_siblings(dir / "device.json");
    auto names = names_in(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> want{"device.json.tmp-00000000deadbeef", "device.json.bak",
                                  path_utf8(own.filename()), "service.log", "sub.tmp"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);

    remove_temp_siblings(root() / "missing-folder" / "device.json");  // nothing to list: no error
}

TEST_F(WriteIfChanged, BareFileNameWritesInTheWorkingFolder) {
    const auto cwd = fs::current_path();
    fs::current_path(root());
    auto r = write_if_changed("plain.bin", "bytes");
    fs::current_path(cwd);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(read_file(root() / "plain.bin"), "bytes");
}

}  // namespace
}  // namespace vorna
