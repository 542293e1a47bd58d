#include <gtest/gtest.h>

#include <string>

#include "store/host_config.h"
#include "support/test_env.h"

namespace vorna {
namespace {

using test::read_file;
using test::write_file;

constexpr char DEFAULT_TEXT[] =
    "{\n"
    "  \"allow_remote_control\": false,\n"
    "  \"autostart\": true,\n"
    "  \"always_reachable_for_account\": false,\n"
    "  \"debug_log\": false\n"
    "}";

TEST(HostConfigReader, InputTable) {
    const HostConfig defaults;
    HostConfig debug_only;
    debug_only.debug_log = true;
    HostConfig all_flipped{true, false, true, true};

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<HostConfig> want;
    } cases[] = {
        {"empty object", "{}", defaults},
        {"only debug_log", R"({"debug_log": true})", debug_only},
        {"extra key ignored", R"({"debug_log": true, "extra": {"x": [1, null, "y"]}, "more": null})", debug_only},
        {"any order, all keys",
         R"({"debug_log":true,"always_reachable_for_account":true,"autostart":false,"allow_remote_control":true})",
         all_flipped},
        {"white space around tokens", " \t\r\n{ \"debug_log\" :\ttrue\r\n}\n\t ", debug_only},
        {"autostart as a text", R"({"autostart": "false"})", std::nullopt},
        {"autostart as a number", R"({"autostart": 0})", std::nullopt},
        {"known key as an object", R"({"autostart": {}})", std::nullopt},
        {"null value", R"({"debug_log": null})", std::nullopt},
        {"duplicate key", R"({"autostart": true, "autostart": true})", std::nullopt},
        {"duplicate unknown key", R"({"x": 1, "x": 1})", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"trailing text", "{} x", std::nullopt},
        {"second object", "{}{}", std::nullopt},
        {"invalid UTF-8", "{\"extra\": \"\xC0\xAF\"}", std::nullopt},
        {"invalid UTF-8 outside strings", "{}\xFF", std::nullopt},
        {"form feed is not white space", "{}\f", std::nullopt},
        {"empty file", "", std::nullopt},
        {"top-level null", "null", std::nullopt},
        {"top-level array", "[]", std::nullopt},
        {"top-level boolean", "true", std::nullopt},
        {"unclosed object", "{\"autostart\": true", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_host_config(c.bytes), c.want) << c.name;
    }
}

TEST(HostConfigWriter, ByteExactText) {
    EXPECT_EQ(serialize_host_config(HostConfig{}), DEFAULT_TEXT);
    EXPECT_EQ(serialize_host_config(HostConfig{true, false, true, true}),
              "{\n"
              "  \"allow_remote_control\": true,\n"
              "  \"autostart\": false,\n"
              "  \"always_reachable_for_account\": true,\n"
              "  \"debug_log\": true\n"
              "}");
}

class HostConfigFile : public test::IsolatedEnv {
protected:
    fs::path policy_file() const { return program_data() / "Quorvex" / "VornaLink" / "host.json"; }
    fs::path user_file() const { return local_app_data() / "Quorvex" / "VornaLink" / "host.json"; }
    fs::path legacy_dir() const { return program_data() / "Quorvex" / "Tarko"; }
};

TEST_F(HostConfigFile, FirstStartWritesPolicyFileAndUserCopy) {
    EXPECT_EQ(ensure_host_config(), HostConfig{});
    EXPECT_EQ(read_file(policy_file()), DEFAULT_TEXT);
    EXPECT_EQ(read_file(user_file()), DEFAULT_TEXT);
    EXPECT_FALSE(fs::exists(policy_file().parent_path() / "host.json.tmp"));
    EXPECT_EQ(host_json_path(), policy_file());
}

TEST_F(HostConfigFile, LegacyFileIsMovedIntoPolicyFolder) {
    const std::string legacy_text = R"({"debug_log": true, "autostart": false})";
    const fs::path legacy = legacy_dir() / "host.json";
    write_file(legacy, legacy_text);

    testing::internal::CaptureStderr();
    const HostConfig got = ensure_host_config();
    const std::string err = testing::internal::GetCapturedStderr();

    HostConfig want;
    want.debug_log = true;
    want.autostart = false;
    EXPECT_EQ(got, want);
    EXPECT_EQ(read_file(policy_file()), legacy_text);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(fs::exists(legacy_dir()));
    EXPECT_EQ(err, "  host policy: migrated " + legacy.string() + " \u2192 " + policy_file().string() + "\n");
}

TEST_F(HostConfigFile, LegacyFolderWithOtherEntriesStays) {
    write_file(legacy_dir() / "host.json", "{}");
    write_file(legacy_dir() / "other.txt", "x");
    testing::internal::CaptureStderr();
    migrate_host_json();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(policy_file()));
    EXPECT_FALSE(fs::exists(legacy_dir() / "host.json"));
    EXPECT_TRUE(fs::exists(legacy_dir() / "other.txt"));
}

TEST_F(HostConfigFile, EnsureIgnoresUserOnlyCopy) {
    write_file(user_file(), R"({"debug_log": true})");
    EXPECT_EQ(ensure_host_config(), HostConfig{});
    EXPECT_EQ(read_file(policy_file()), DEFAULT_TEXT);
    EXPECT_EQ(read_file(user_file()), DEFAULT_TEXT);
}

TEST_F(HostConfigFile, LoadFallsBackToUserCopyAndDefaults) {
    write_file(user_file(), R"({"debug_log": true})");
    EXPECT_EQ(host_json_path(), user_file());
    EXPECT_TRUE(load_host_config().debug_log);
    write_file(policy_file(), R"({"autostart": "yes"})");
    EXPECT_EQ(load_host_config(), HostConfig{});
    EXPECT_EQ(read_host_config_file(root() / "missing.json"), std::nullopt);
}

TEST_F(HostConfigFile, SaveDropsExtraKeysAndRemovesLegacyFile) {
    write_file(policy_file(), R"({"debug_log": true, "extra": 1})");
    write_file(legacy_dir() / "host.json", "{}");
    HostConfig config = load_host_config();
    config.allow_remote_control = true;
    auto saved = save_host_config(config);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, policy_file());
    EXPECT_EQ(read_file(policy_file()), serialize_host_config(config));
    EXPECT_EQ(read_file(user_file()), serialize_host_config(config));
    EXPECT_FALSE(fs::exists(legacy_dir() / "host.json"));
    EXPECT_TRUE(fs::exists(legacy_dir()));
}

TEST_F(HostConfigFile, UserCopyIsReplacedWholeNotRewrittenInPlace) {
    // A second name for the copy's file shows whether a save writes into that
    // file (a crash then leaves it cut short) or puts a new file in its place.
    const std::string before = R"({"debug_log": true})";
    write_file(user_file(), before);
    const fs::path witness = root() / "witness.json";
    std::error_code ec;
    fs::create_hard_link(user_file(), witness, ec);
    if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();

    ASSERT_TRUE(save_host_config(HostConfig{}).ok());
    EXPECT_EQ(read_file(user_file()), DEFAULT_TEXT);
    EXPECT_EQ(read_file(witness), before);
    EXPECT_FALSE(fs::exists(user_file().parent_path() / "host.json.tmp"));
}

TEST_F(HostConfigFile, UnwritableTmpGivesWriteTmpErrorAndKeepsFile) {
    const std::string before = R"({"debug_log": true})";
    write_file(policy_file(), before);
    fs::create_directories(policy_file().parent_path() / "host.json.tmp");

    auto saved = save_host_config(HostConfig{});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("write tmp: ", 0), 0u) << saved.error();
    EXPECT_GT(saved.error().size(), std::string("write tmp: ").size());
    EXPECT_EQ(read_file(policy_file()), before);
}

}  // namespace
}  // namespace vorna
