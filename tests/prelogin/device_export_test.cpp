/*
 * Tests the export of device credentials into the service folder: export_device_for_service trims
 * and checks id and secret, seals a plain secret for the machine but passes already-sealed ones
 * through, writes device.json via device.tmp and a rename, logs, and hardens folder and file with
 * icacls. On POSIX a recording fake stands at the fixture's SystemRoot, so runs are compared with
 * argument vectors built by acl_runs. ensure_service_dir hardens only on a successful creation,
 * checked under thread contention, and normalize_base's trimming closes the file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/seal.h"
#include "prelogin_fixture.h"
#include "service/base_resolution.h"
#include "store/base64.h"
#include "store/sealed.h"

namespace vorna {
namespace {

using test::acl_runs;
using test::read_file;
using test::write_file;

class DeviceExportTest : public test::ServiceFolderEnv {};

// Builds the exact expected file text, field order and two-space indent included; values are
// pasted raw, so callers pass strings already JSON-escaped, as the username with quotes and a
// backslash shows.
std::string device_json(const std::string& id, const std::string& secret, const std::string& base,
                        const std::string& user, const std::string& uid) {
    return "{\n  \"device_id\": \"" + id + "\",\n  \"device_secret\": \"" + secret + "\",\n  \"base\": \"" + base +
           "\",\n  \"username\": \"" + user + "\",\n  \"user_id\": \"" + uid + "\"\n}";
}

TEST_F(DeviceExportTest, HardenAclRunsIcaclsWithTheAccountRules) {
    VORNA_POSIX_ONLY("recording fakes are shell scripts");
    struct Case {
        const char* name;
        std::optional<std::string> user, domain;  // nullopt: unset
        bool user_not_unicode;
        std::string account;  // empty: no fourth run
    } cases[] = {
        {"domain and user", "tester", "TESTPC", false, "TESTPC\\tester"},
        {"domain unset", "tester", std::nullopt, false, "tester"},
        {"domain empty", "tester", "", false, "tester"},
        {"user unset", std::nullopt, "TESTPC", false, ""},
        {"user empty", "", "TESTPC", false, ""},
        {"user not unicode", std::nullopt, "TESTPC", true, ""},
        {"account with blanks", "Jane Doe", "Büro PC", false, "Büro PC\\Jane Doe"},
    };
    // A fake that prints and exits with a failure code shows that harden_acl still makes every run
    // whatever icacls reports.
    test::FakeScript noisy;
    noisy.stdout_text = "processed file\n";
    noisy.exit_code = 5;
    const test::FakeTool tool = icacls(noisy);
    const fs::path target = tmp_ / "some dir" / "device.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool.clear();
        // The guard restores USERNAME and USERDOMAIN at the end of each iteration, so cases do not
        // leak into each other.
        test::EnvGuard env;
        if (c.user) env.set("USERNAME", *c.user); else env.unset("USERNAME");
        if (c.user_not_unicode) env.set_not_unicode("USERNAME", "bob");
        if (c.domain) env.set("USERDOMAIN", *c.domain); else env.unset("USERDOMAIN");
        harden_acl(target);
        // An unset, empty or non-Unicode USERNAME drops the account grant, leaving three runs; an
        // unset or empty USERDOMAIN gives the bare user name, and blanks and non-ASCII stay inside
        // one argument.
        EXPECT_EQ(tool.runs(), acl_runs(path_utf8(target), c.account));
    }

    // A path that is not valid Unicode is left alone.
    tool.clear();
    harden_acl(fs::path(std::string("/tmp/bad-\xff-name")));
    EXPECT_TRUE(tool.runs().empty());
}

TEST_F(DeviceExportTest, WritesDeviceJsonWithMachineSealedSecretAndLogs) {
    VORNA_POSIX_ONLY("recording fakes are shell scripts");
    const test::FakeTool tool = icacls();
    // Blanks around secret and base, and quotes and a backslash in the user name, check that the
    // file keeps the base untrimmed while escaping the name.
    const DeviceExport exp{"dev-12345678", "  plain-secret-0123456789  ", "  https://svc.example/// ", "Zoë \"Z\" \\",
                           "u-1"};
    ASSERT_TRUE(export_device_for_service(exp));

    const std::string text = read_file(svc() / "device.json");
    const auto start = text.find("dpapi_m:");
    ASSERT_NE(start, std::string::npos) << text;
    // The sealed value runs from its prefix to the closing quote; it is cut from the file and fed
    // back into the expected text.
    const std::string sealed = text.substr(start, text.find('"', start) - start);
    EXPECT_EQ(text, device_json("dev-12345678", sealed, "  https://svc.example/// ", "Zoë \\\"Z\\\" \\\\", "u-1"));

    // The untrimmed secret is sealed for the machine.
    auto blob = base64_decode(std::string_view(sealed).substr(DPAPI_MACHINE_PREFIX.size()));
    ASSERT_TRUE(blob);
    auto plain = unseal_bytes(*blob, SealScope::Machine);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, "  plain-secret-0123456789  ");

    EXPECT_FALSE(fs::exists(svc() / "device.tmp"));
    // Only this user can read the file, whatever icacls did (the fake does nothing).
    EXPECT_EQ(fs::status(svc() / "device.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The log shows the normalized base while device.json keeps the raw one.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"device secret sealed with dpapi_m (local machine)",
                                                        "device saved id=dev-12345678 base=https://svc.example"}));
    // The sealed secret must not appear in the first log line.
    EXPECT_EQ(log_lines()[0].find(sealed), std::string::npos);

    // The folder once, then the file.
    auto expected = acl_runs(path_utf8(svc()), "TESTPC\\tester");
    for (auto& run : acl_runs(path_utf8(svc() / "device.json"), "TESTPC\\tester")) expected.push_back(run);
    // Each path gets four runs with the account grant, eight in all.
    EXPECT_EQ(tool.runs(), expected);
}

TEST_F(DeviceExportTest, SecondExportHardensOnlyTheFileAndKeepsSealedSecret) {
    VORNA_POSIX_ONLY("recording fakes are shell scripts");
    const test::FakeTool tool = icacls();
    fs::create_directories(svc());  // an existing folder is hardened by the first call too
    ASSERT_TRUE(export_device_for_service({"dev-12345678", "secret-0123456789", "", "", ""}));
    // Four runs for the folder plus four for the file.
    EXPECT_EQ(tool.runs().size(), 8u);
    tool.clear();

    // A value already carrying the machine-seal prefix is written as given, not sealed again.
    const std::string sealed = "dpapi_m:QUJDREVGR0hJSktMTU5PUA==";
    ASSERT_TRUE(export_device_for_service({"dev-87654321", sealed, "", "", ""}));
    EXPECT_EQ(read_file(svc() / "device.json"), device_json("dev-87654321", sealed, "", "", ""));
    EXPECT_EQ(tool.runs(), acl_runs(path_utf8(svc() / "device.json"), "TESTPC\\tester"));

    // The second export sealed nothing; the empty base is logged as the built-in base.
    const auto messages = log_messages();
    // Three messages: seal and save of the first export, only the save of the second.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2], "device saved id=dev-87654321 base=" + std::string(builtin_service_base()));

    // A user-sealed secret is passed through as well.
    ASSERT_TRUE(export_device_for_service({"dev-87654321", "dpapi:QUJDREVGR0hJSktMTU5PUA==", "b", "", ""}));
    EXPECT_EQ(read_file(svc() / "device.json"),
              device_json("dev-87654321", "dpapi:QUJDREVGR0hJSktMTU5PUA==", "b", "", ""));
    EXPECT_EQ(log_messages().size(), 4u);
}

// An id under eight bytes or a secret under sixteen, counted after trimming whitespace, fails
// before anything is created on disk.
TEST_F(DeviceExportTest, ShortCredentialsTouchNothing) {
    struct Case {
        std::string id, secret;
        bool ok;
    } cases[] = {
        {"1234567", "0123456789abcdef", false},          // 7-byte id
        {" 1234567 \t", "0123456789abcdef", false},      // 7 after trimming
        {"12345678", "0123456789abcde", false},          // 15-byte secret
        {"12345678", "\n 0123456789abcde \xC2\xA0", false},  // 15 after trimming (U+00A0 counts)
        {"12345678", "0123456789abcdef", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + "/" + c.secret);
        // Removing the whole folder under ProgramData each round lets the failing cases prove that
        // not even the folder was made.
        fs::remove_all(program_data() / "Quorvex");
        auto r = export_device_for_service({c.id, c.secret, "", "", ""});
        if (c.ok) {
            EXPECT_TRUE(r) << r.error();
            EXPECT_TRUE(fs::exists(svc() / "device.json"));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "device_id/device_secret too short");
            EXPECT_FALSE(fs::exists(program_data() / "Quorvex"));
        }
    }
}

TEST_F(DeviceExportTest, FailedRenameKeepsOldDeviceJsonAndLeavesTmp) {
    // A non-empty directory at device.json's path cannot be replaced, so the rename fails.
    fs::create_directories(svc() / "device.json" / "occupied");
    auto r = export_device_for_service({"dev-12345678", "dpapi_m:QUJDREVGR0hJSktMTU5PUA==", "", "", ""});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("rename device.json: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("rename device.json: ").size());
    EXPECT_TRUE(fs::is_directory(svc() / "device.json" / "occupied"));
    // The temporary file stays behind after a failed rename.
    EXPECT_TRUE(fs::exists(svc() / "device.tmp"));
}

TEST_F(DeviceExportTest, FolderNotCreatableFailsTheWriteAndHardensLater) {
    VORNA_POSIX_ONLY("recording fakes are shell scripts");
    const test::FakeTool tool = icacls();
    write_file(tmp_ / "blocker", "a file where a folder should be");
    {
        test::EnvGuard env;
        // ProgramData points at a regular file, so the service folder below it cannot be created.
        env.set("ProgramData", path_utf8(tmp_ / "blocker"));
        const ServiceDirState state = ensure_service_dir();
        EXPECT_FALSE(state.created);
        EXPECT_EQ(state.dir, tmp_ / "blocker" / "Quorvex" / "VornaHost");
        auto r = export_device_for_service({"dev-12345678", "dpapi_m:QUJDREVGR0hJSktMTU5PUA==", "", "", ""});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("write device.json: ", 0), 0u) << r.error();
        // With no folder created nothing was hardened, and the failure surfaces as a write error
        // of device.json.
        EXPECT_TRUE(tool.runs().empty());
    }
    // The next successful creation hardens the folder.
    const ServiceDirState state = ensure_service_dir();
    // Leaving the guard restores ProgramData; the failed attempt did not count as hardened, so
    // this creation makes the four folder runs now.
    EXPECT_TRUE(state.created);
    EXPECT_EQ(state.dir, svc());
    EXPECT_EQ(tool.runs(), acl_runs(path_utf8(svc()), "TESTPC\\tester"));
}

TEST_F(DeviceExportTest, EnsureServiceDirHardensOnceAndLateCallersWait) {
    VORNA_POSIX_ONLY("recording fakes are shell scripts");
    // A slow icacls makes the other threads arrive while the hardening runs.
    test::FakeScript slow;
    slow.shell = "sleep 0.05";
    const test::FakeTool tool = icacls(slow);
    // The threads spin until all have started, so their calls overlap while the slow fake holds up
    // the hardening.
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::size_t> seen(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            const ServiceDirState state = ensure_service_dir();
            // Returning means the hardening is over.
            seen[static_cast<std::size_t>(i)] = state.created ? tool.runs().size() : 0;
        });
    }
    for (auto& t : threads) t.join();
    // A thread records the run count only if its call reported created, else zero; four everywhere
    // means every call reported created and none returned before all four runs were done.
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 4u) << "thread " << i;
    // A single set of four runs in total shows the folder was hardened once.
    EXPECT_EQ(tool.runs(), acl_runs(path_utf8(svc()), "TESTPC\\tester"));
}

TEST(NormalizeBase, TrimsAndDropsTrailingSlashes) {
    const std::string builtin(builtin_service_base());
    // ASCII and Unicode blanks are trimmed and trailing slashes dropped; empty or all-blank input
    // maps to the built-in base, but slash-only input to an empty string, and inner blanks stay.
    const std::pair<std::string, std::string> cases[] = {
        {"https://a.example", "https://a.example"},
        {"  https://a.example/ ", "https://a.example"},
        {"https://a.example/api///", "https://a.example/api"},
        {"\xE2\x80\x83https://a.example\xE3\x80\x80", "https://a.example"},  // U+2003, U+3000
        {"", builtin},
        {" \t\r\n", builtin},
        {"///", ""},
        {" / ", ""},
        {"https://a.example/ x/", "https://a.example/ x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_base(in), out) << "[" << in << "]";
}

}  // namespace
}  // namespace vorna
