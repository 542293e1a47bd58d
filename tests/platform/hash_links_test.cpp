#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/hash.h"
#include "platform/links.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

TEST(Sha256Stream, PiecesGiveTheDigestOfTheWhole) {
    std::string whole;
    for (int i = 0; i < 100000; ++i) whole += static_cast<char>('a' + i % 26);
    Sha256 h;
    EXPECT_EQ(h.hex(), sha256_hex(""));
    for (std::size_t at = 0; at < whole.size(); at += 777) h.update(std::string_view(whole).substr(at, 777));
    EXPECT_EQ(h.hex(), sha256_hex(whole));
    EXPECT_EQ(h.hex(), sha256_hex(whole));  // reading the digest leaves the state open
    h.update("more");
    EXPECT_EQ(h.hex(), sha256_hex(whole + "more"));
    h.reset();
    h.update("abc");
    EXPECT_EQ(h.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Links, RemovedThemselvesNeverTheirTarget) {
    VORNA_POSIX_ONLY("symbolic links need privileges on Windows");
    test::TempDir tmp;
    const fs::path target = tmp / "target";
    test::write_file(target / "keep.txt", "user data");
    fs::create_directory_symlink(target, tmp / "dir-link");
    fs::create_symlink(target / "keep.txt", tmp / "file-link");

    EXPECT_TRUE(is_link(tmp / "dir-link"));
    EXPECT_TRUE(is_link(tmp / "file-link"));
    EXPECT_FALSE(is_link(target));
    EXPECT_FALSE(is_link(target / "keep.txt"));
    EXPECT_FALSE(is_link(tmp / "missing"));

    EXPECT_TRUE(remove_link(tmp / "dir-link").ok());
    EXPECT_TRUE(remove_link(tmp / "file-link").ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dir-link")));
    EXPECT_EQ(test::read_file(target / "keep.txt"), "user data");
    EXPECT_FALSE(remove_link(tmp / "missing").ok());
}

}  // namespace
}  // namespace vorna
