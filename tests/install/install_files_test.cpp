/*
 * Tests the install file steps: a staged file that hashes every byte written and replaces its
 * target only when committed, a copy that replaces a file whole, and a tree removal that never
 * follows symbolic links. Errors are checked by their leading verb and path, as in "write <path>:
 * " or "read <path>: ", and a path that is not Unicode appears there with U+FFFD. Each test works
 * in its own temporary folder and checks that no stray files remain.
 */
#include "install/install_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/hash.h"
#include "platform/utf8.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Only the named file and nothing beside it (no temporary file left).
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted because directory_iterator has no fixed order, and the vector comparisons below
    // depend on a stable order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StagedFile, HashesWritesAndRenamesIntoPlace) {
    test::TempDir tmp;
    const fs::path target = tmp / "sub" / "VornaAgent-next.exe";
    test::write_file(target, "old build");
    {
        StagedFile staged(target);
        staged.write("half one ");
        staged.restart();  // a failed attempt's bytes are dropped
        staged.write("new ");
        staged.write("build");
        // The digest covers only the bytes written after restart: "new " plus "build" is "new
        // build", which is 9 bytes.
        EXPECT_EQ(staged.digest_hex(), sha256_hex("new build"));
        EXPECT_EQ(staged.size(), 9u);
        EXPECT_EQ(test::read_file(target), "old build");  // untouched until the commit
        // The commit happens inside the block, so the StagedFile is destroyed before the checks
        // after the block run.
        ASSERT_TRUE(staged.commit().ok());
    }
    EXPECT_EQ(test::read_file(target), "new build");
    // After the commit, only the target remains in the folder, with no side file left from
    // staging.
    EXPECT_EQ(names_in(tmp / "sub"), std::vector<std::string>{"VornaAgent-next.exe"});
    if (!test::is_windows()) {
        // On POSIX, the committed file is executable by its owner.
        EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::none);
    }

    {
        // This StagedFile is destroyed without a commit, and the checks below expect the target
        // unchanged and no side file left.
        StagedFile dropped(target);
        dropped.write("never committed");
    }
    EXPECT_EQ(test::read_file(target), "new build");
    EXPECT_EQ(names_in(tmp / "sub"), std::vector<std::string>{"VornaAgent-next.exe"});
}

TEST(StagedFile, WriteErrorStillHashesAndIsReportedByTheCommit) {
    test::TempDir tmp;
    // A regular file stands where the parent folder should be, so the write fails, yet the hash
    // still covers the bytes and the failure shows only at commit.
    test::write_file(tmp / "blocked", "a file where the folder should be");
    StagedFile staged(tmp / "blocked" / "VornaLink-next.exe");
    staged.write("bytes");
    EXPECT_EQ(staged.digest_hex(), sha256_hex("bytes"));
    auto committed = staged.commit();
    ASSERT_FALSE(committed.ok());
    // rfind with position 0 returning 0 means the error text starts with this prefix.
    EXPECT_EQ(committed.error().rfind("write " + (tmp / "blocked" / "VornaLink-next.exe").string() + ": ", 0), 0u)
        << committed.error();

    // A StagedFile with no target still hashes what it is given, but its commit fails.
    StagedFile hash_only;
    hash_only.write("bytes");
    EXPECT_EQ(hash_only.digest_hex(), sha256_hex("bytes"));
    EXPECT_FALSE(hash_only.commit().ok());
}

// The update worker's file steps name their paths in their errors: a path
// that is not valid Unicode (an unpaired surrogate on Windows) is named
// with U+FFFD in its place, never by an exception that would end the job
// without its report.
TEST(InstallFiles, ErrorsNamePathsThatAreNotUnicode) {
    test::TempDir tmp;
    test::write_file(tmp / "blocked", "a file where the folder should be");
    const fs::path target = tmp / "blocked" / test::not_unicode_path("odd-") / "VornaLink-next.exe";
    StagedFile staged(target);
    staged.write("bytes");
    auto committed = staged.commit();
    ASSERT_FALSE(committed.ok());
    const std::string shown = path_utf8_lenient(target);
    // "\xEF\xBF\xBD" is U+FFFD in UTF-8, standing where the path's invalid part was.
    EXPECT_NE(shown.find("odd-\xEF\xBF\xBD"), std::string::npos) << shown;
    EXPECT_EQ(committed.error().rfind("write " + shown + ": ", 0), 0u) << committed.error();

    const fs::path missing = tmp.path() / test::not_unicode_path("gone-") / "VornaAgent-next.exe";
    // The source does not exist, so the error names the source path after "read".
    auto copied = replace_by_copy(missing, tmp / "VornaAgent.exe");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().rfind("read " + path_utf8_lenient(missing) + ": ", 0), 0u) << copied.error();
    // The source is readable, but the target's parent is a file, so the error names the target
    // after "write".
    auto over = replace_by_copy(tmp / "blocked", target);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().rfind("write " + shown + ": ", 0), 0u) << over.error();
}

TEST(ReplaceByCopy, NewFileOrAllOfTheOldOneKeepingItsMode) {
    test::TempDir tmp;
    // 3 MiB of 'x' followed by "end", so any truncated copy fails the comparison at its tail.
    std::string big(3 << 20, 'x');
    big += "end";
    test::write_file(tmp / "from.exe", big);
    test::write_file(tmp / "to.exe", "old");
    // to.exe is left without execute permission, and the checks below expect the replace to keep
    // that mode while a new file gets owner execute.
    if (!test::is_windows()) fs::permissions(tmp / "to.exe", fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(replace_by_copy(tmp / "from.exe", tmp / "to.exe").ok());
    EXPECT_EQ(test::read_file(tmp / "to.exe"), big);
    ASSERT_TRUE(replace_by_copy(tmp / "from.exe", tmp / "fresh.exe").ok());
    EXPECT_EQ(test::read_file(tmp / "fresh.exe"), big);
    if (!test::is_windows()) {
        EXPECT_EQ(fs::status(tmp / "to.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_NE(fs::status(tmp / "fresh.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    }

    // A failed read leaves the existing target whole and adds no file to the folder.
    auto missing = replace_by_copy(tmp / "absent.exe", tmp / "to.exe");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("read ", 0), 0u) << missing.error();
    EXPECT_EQ(test::read_file(tmp / "to.exe"), big);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"fresh.exe", "from.exe", "to.exe"}));
}

TEST(RemoveTree, NeverFollowsALinkAndSparesWhatItIsTold) {
    VORNA_POSIX_ONLY("symbolic links need privileges on Windows");
    test::TempDir tmp;
    const fs::path outside = tmp / "Documents";
    test::write_file(outside / "thesis.docx", "user data");
    const fs::path tree = tmp / "Quorvex" / "VornaLink";
    test::write_file(tree / "host.json", "{}");
    test::write_file(tree / "deep" / "deeper" / "file", "x");
    test::write_file(tree / "keep" / "VornaLink.exe", "running");
    // A link to a folder outside the tree; following it would delete the user's file.
    fs::create_directory_symlink(outside, tree / "linked-docs");
    fs::create_symlink(outside / "thesis.docx", tree / "deep" / "thesis-link");

    // The predicate spares only this file, so its folder "keep" stays too.
    remove_tree_no_follow(tree, [&](const fs::path& p) { return p == tree / "keep" / "VornaLink.exe"; });
    EXPECT_EQ(test::read_file(outside / "thesis.docx"), "user data");
    EXPECT_FALSE(fs::exists(tree / "host.json"));
    EXPECT_FALSE(fs::exists(tree / "deep"));
    // symlink_status is needed because exists on the link itself would follow it to Documents,
    // which still exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "linked-docs")));
    EXPECT_EQ(test::read_file(tree / "keep" / "VornaLink.exe"), "running");

    // The start itself a link: only the link goes.
    fs::create_directory_symlink(outside, tmp / "data-link");
    // With no predicate given, nothing is spared.
    remove_tree_no_follow(tmp / "data-link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "data-link")));
    EXPECT_EQ(test::read_file(outside / "thesis.docx"), "user data");
}

}  // namespace
}  // namespace vorna
