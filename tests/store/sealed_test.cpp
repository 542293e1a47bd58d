#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/seal.h"
#include "store/base64.h"
#include "store/sealed.h"
#include "support/test_env.h"

namespace vorna {
namespace {

using namespace std::string_literals;
using test::EnvGuard;
using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kBad = "bad dpapi blob";
constexpr const char* kRefused = "CryptUnprotectData failed";

// Every test seals with keys of its own, in its own folders.
class SealedValues : public ::testing::Test {
protected:
    SealedValues() {
        env_.set("VORNA_SEAL_USER_DIR", user_dir().string());
        env_.set("VORNA_SEAL_MACHINE_DIR", machine_dir().string());
    }
    fs::path user_dir() const { return tmp_ / "user"; }
    fs::path machine_dir() const { return tmp_ / "machine"; }

    static std::string seal_ok(std::string_view plain, SealScope scope) {
        auto r = seal_dpapi_value(plain, scope);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::string();
    }
    // The sealed bytes behind a "dpapi:" or "dpapi_m:" text.
    static std::string blob_of(const std::string& sealed) {
        auto body = base64_decode(sealed.substr(sealed.find(':') + 1));
        EXPECT_TRUE(body.has_value());
        return body.value_or("");
    }
    static std::string unseal_error(std::string_view text) {
        auto r = unseal_dpapi_value(text);
        return r.ok() ? "unsealed: " + *r : r.error();
    }
    // Key files are the POSIX stand-in's; the system keeps them elsewhere.
    bool have_key_files() const { return seal_key_file(SealScope::User).has_value(); }

    TempDir tmp_;
    EnvGuard env_;
};

TEST_F(SealedValues, UserScopeRoundTripsBytesExactly) {
    const std::string texts[] = {
        "device-secret-0123456789abcdef", "  blanks kept\t\n", "caf\xC3\xA9 \xE2\x80\xA6 \xE2\x80\x94", "a\0b"s, "x",
        std::string(5000, 'q'),
    };
    for (const auto& text : texts) {
        const std::string sealed = seal_ok(text, SealScope::User);
        ASSERT_TRUE(is_dpapi_sealed(sealed)) << sealed;
        const std::string body = sealed.substr(6);
        EXPECT_EQ(body.size() % 4, 0u);
        EXPECT_EQ(body, base64_encode(blob_of(sealed)));  // canonical Base64, no line breaks
        auto back = unseal_dpapi_value(sealed);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, text);
    }
    // A fresh seal of the same text gives a different blob that unseals the same.
    const std::string a = seal_ok("same", SealScope::User), b = seal_ok("same", SealScope::User);
    EXPECT_NE(a, b);
    EXPECT_EQ(unseal_dpapi_value(b).value(), "same");
}

TEST_F(SealedValues, MachineScopeHasItsOwnPrefixAndIsNotReadAsUserValue) {
    const std::string sealed = seal_ok("machine secret 0123456789", SealScope::Machine);
    ASSERT_EQ(sealed.rfind("dpapi_m:", 0), 0u) << sealed;
    EXPECT_FALSE(is_dpapi_sealed(sealed));
    EXPECT_TRUE(is_dpapi_sealed_for_export(sealed));
    EXPECT_EQ(unseal_error(sealed), kBad);  // "dpapi_m:" is not Base64

    auto back = unseal_bytes(blob_of(sealed), SealScope::Machine);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, "machine secret 0123456789");
}

TEST_F(SealedValues, ForeignScopeBlobsFail) {
    if (!have_key_files()) GTEST_SKIP() << "the system reads the scope from its own blob";
    const std::string user_blob = blob_of(seal_ok("user secret", SealScope::User));
    const std::string machine_blob = blob_of(seal_ok("machine secret", SealScope::Machine));
    EXPECT_FALSE(unseal_bytes(user_blob, SealScope::Machine).ok());
    EXPECT_FALSE(unseal_bytes(machine_blob, SealScope::User).ok());
    EXPECT_EQ(unseal_error("dpapi:" + base64_encode(machine_blob)), kRefused);
}

TEST_F(SealedValues, EveryFlippedByteFails) {
    const std::string blob = blob_of(seal_ok("tamper target", SealScope::User));
    // Windows blobs start with header fields the system does not authenticate
    // (version, provider); there the tail (cipher text and signature) is tampered.
    const std::size_t first = test::is_windows() && blob.size() > 48 ? blob.size() - 48 : 0;
    for (std::size_t i = first; i < blob.size(); ++i) {
        for (unsigned char mask : {0x01, 0x80}) {
            std::string bad = blob;
            bad[i] = static_cast<char>(bad[i] ^ mask);
            EXPECT_EQ(unseal_error("dpapi:" + base64_encode(bad)), kRefused) << "byte " << i;
        }
    }
}

TEST_F(SealedValues, TruncatedBlobFails) {
    const std::string sealed = seal_ok("truncate me", SealScope::User);
    const std::string blob = blob_of(sealed);
    for (std::size_t n = 0; n < blob.size(); ++n) {
        EXPECT_EQ(unseal_error("dpapi:" + base64_encode(blob.substr(0, n))), kRefused) << n << " bytes";
    }
    // Cut inside the Base64 text: no longer whole groups.
    EXPECT_EQ(unseal_error(sealed.substr(0, sealed.size() - 1)), kBad);
}

TEST_F(SealedValues, WhiteSpaceAnywhereIsIgnoredAndThePrefixIsOptional) {
    const std::string sealed = seal_ok("spaced secret", SealScope::User);
    const std::string body = sealed.substr(6);
    std::string spaced = "dpapi:\r\n";
    for (std::size_t i = 0; i < body.size(); ++i) {
        spaced += body[i];
        if (i % 5 == 0) spaced += " \t";
        if (i % 7 == 0) spaced += "\f\r\n";
    }
    spaced += "\n ";
    EXPECT_EQ(unseal_dpapi_value(spaced).value(), "spaced secret");
    EXPECT_EQ(unseal_dpapi_value(body).value(), "spaced secret");

    // A vertical tab is not white space here; upper case is not the prefix.
    EXPECT_EQ(unseal_error("dpapi:" + body.substr(0, 4) + "\v" + body.substr(4)), kBad);
    EXPECT_EQ(unseal_error("DPAPI:" + body), kBad);
}

TEST_F(SealedValues, MalformedAndEmptyTextsTable) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"dpapi:", kRefused},               // nothing to unseal: never "bad dpapi blob"
        {"dpapi: \t\r\n\f", kRefused},
        {"", kRefused},
        {"dpapi:Zm9", kBad},                // padding cut off
        {"dpapi:Zg=", kBad},
        {"dpapi:Zg=v", kBad},
        {"dpapi:Zg==Zm9v", kBad},
        {"dpapi:Zm9v\vYmF", kBad},
        {"dpapi_m:Zm9vYmFy", kBad},
        {"dpapi:Zm9vYmFy", kRefused},       // well-formed but not a sealed blob
        {"Zm9vYmFy", kRefused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unseal_error(c.text), c.error) << "input: \"" << c.text << "\"";
    }
}

TEST_F(SealedValues, InvalidUtf8ComesBackReplaced) {
    const std::string sealed = seal_ok("ok\xFF-\xC3", SealScope::User);
    EXPECT_EQ(unseal_dpapi_value(sealed).value(), "ok\xEF\xBF\xBD-\xEF\xBF\xBD");
}

TEST_F(SealedValues, EmptyTextSealsButNeverUnseals) {
    const std::string sealed = seal_ok("", SealScope::User);
    EXPECT_GT(sealed.size(), 6u);
    EXPECT_EQ(unseal_error(sealed), kRefused);
}

TEST_F(SealedValues, KeyFileIsCreatedOnceWithMode0600AndReused) {
    if (!have_key_files()) GTEST_SKIP() << "the system keeps the keys";
    const fs::path key = *seal_key_file(SealScope::User);
    EXPECT_EQ(key.parent_path(), user_dir());
    EXPECT_FALSE(fs::exists(key));

    const std::string first = seal_ok("first secret", SealScope::User);
    ASSERT_TRUE(fs::is_regular_file(key));
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(key), 32u);
    const auto written = fs::last_write_time(key);
    const std::string key_bytes = test::read_file(key);

    const std::string second = seal_ok("second secret", SealScope::User);
    EXPECT_EQ(fs::last_write_time(key), written);
    EXPECT_EQ(test::read_file(key), key_bytes);
    EXPECT_EQ(unseal_dpapi_value(first).value(), "first secret");
    EXPECT_EQ(unseal_dpapi_value(second).value(), "second secret");

    // Only the key is left in the folder; the machine key is another file.
    EXPECT_EQ(std::distance(fs::directory_iterator(user_dir()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(machine_dir()));
    seal_ok("m", SealScope::Machine);
    const fs::path mkey = *seal_key_file(SealScope::Machine);
    EXPECT_EQ(mkey.parent_path(), machine_dir());
    EXPECT_NE(test::read_file(mkey), key_bytes);
}

TEST_F(SealedValues, ConcurrentFirstSealsAgreeOnOneKey) {
    if (!have_key_files()) GTEST_SKIP() << "the system keeps the keys";
    constexpr int kThreads = 16;
    std::vector<std::string> sealed(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            auto r = seal_dpapi_value("secret " + std::to_string(i), SealScope::User);
            if (r.ok()) sealed[i] = *r;
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        auto back = unseal_dpapi_value(sealed[i]);
        ASSERT_TRUE(back.ok()) << i << ": " << back.error();
        EXPECT_EQ(*back, "secret " + std::to_string(i));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(user_dir()), fs::directory_iterator()), 1);
}

TEST_F(SealedValues, UnsealCreatesNoKeyAndABadKeyFileIsKept) {
    if (!have_key_files()) GTEST_SKIP() << "the system keeps the keys";
    const std::string sealed = seal_ok("lost key", SealScope::User);
    const fs::path key = *seal_key_file(SealScope::User);
    fs::remove(key);
    EXPECT_EQ(unseal_error(sealed), kRefused);
    EXPECT_FALSE(fs::exists(key));

    test::write_file(key, "short");
    EXPECT_EQ(seal_dpapi_value("x", SealScope::User).error(), "CryptProtectData failed");
    EXPECT_EQ(test::read_file(key), "short");
}

TEST(SealKeyFolders, FollowOverridesThenXdgThenHome) {
    TempDir tmp;
    EnvGuard env;
    env.unset("VORNA_SEAL_USER_DIR");
    env.unset("VORNA_SEAL_MACHINE_DIR");
    env.set("HOME", (tmp / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp / "xdg").string());
    if (!seal_key_file(SealScope::User)) GTEST_SKIP() << "the system keeps the keys";
    EXPECT_EQ(seal_key_file(SealScope::User)->parent_path(), tmp / "xdg" / "quorvex-vornalink");
    env.set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(seal_key_file(SealScope::User)->parent_path(), tmp / "home" / ".config" / "quorvex-vornalink");
    env.set("VORNA_SEAL_USER_DIR", (tmp / "override").string());
    EXPECT_EQ(seal_key_file(SealScope::User)->parent_path(), tmp / "override");
    env.unset("VORNA_SEAL_USER_DIR");
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    EXPECT_FALSE(seal_key_file(SealScope::User).has_value());

    EXPECT_EQ(seal_key_file(SealScope::Machine)->parent_path(), fs::path("/var/lib/quorvex-vornalink"));
    env.set("VORNA_SEAL_MACHINE_DIR", (tmp / "machine").string());
    EXPECT_EQ(seal_key_file(SealScope::Machine)->parent_path(), tmp / "machine");
}

}  // namespace
}  // namespace vorna
