/*
 * Tests the update check in layers: lenient parsing of version strings into three numbers, the
 * newer-than-own comparison, the outcome table that evaluate_version_info draws from an already
 * parsed record, and check_for_update end to end against a loopback peer. The peer's handler
 * serves whatever record serve() last stored, guarded by a mutex because requests run on the
 * server's thread. The fixture writes a local streamer file and records its digest and this
 * program's own digest, which the expected texts then embed. The own version seen throughout is
 * 0.5.63.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "install/update_check.h"
#include "platform/hash.h"
#include "platform/system.h"
#include "service/service_fixture.h"
#include "store/files.h"

namespace vorna {
namespace {

using test::LoopbackServer;
using test::ServiceTest;

// Joins the parts of every expected text, so a change of separator in the check's output breaks
// every text comparison below.
const std::string D = " \u00B7 ";  // the separator of the texts

// The cases show the rules: blanks and any run of v or V are skipped, and missing parts read 0.
// Parts past the third and text after a blank are ignored. A part that is not a plain number reads
// 0 without stopping later parts. 1.18446744073709551616.2 gives {1,0,2} because the middle part
// is one more than the uint64 maximum, while 18446744073709551615 is that maximum and is kept.
TEST(VersionTriple, Parsing) {
    using T = std::array<std::uint64_t, 3>;
    struct Case {
        const char* text;
        T want;
    } cases[] = {
        {"0.5.63", {0, 5, 63}},      {"  v0.6.0-beta ", {0, 6, 0}}, {"vv1.2.3", {1, 2, 3}}, {"V0.6.0", {0, 6, 0}},
        {"0.5", {0, 5, 0}},          {"1.2.3.4", {1, 2, 3}},        {"1.x.3", {1, 0, 3}},   {"1..3", {1, 0, 3}},
        {"2.0.0+build", {2, 0, 0}},  {"3.1 rc", {3, 1, 0}},         {"", {0, 0, 0}},        {"1.18446744073709551616.2", {1, 0, 2}},
        {"18446744073709551615", {18446744073709551615ull, 0, 0}}, {"1.2.-3", {1, 2, 0}}, {"1.2.3 4", {1, 2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version_triple(c.text), c.want) << c.text;
}

TEST(VersionTriple, NewerThanOwn) {
    struct Case {
        const char* published;
        bool newer;
    } cases[] = {
        {"0.5.63", false},         {" 0.5.63\t", false},     {"0.5.64", true},       {"0.5.100", true},
        {"0.5", false},            {"v0.6.0-beta", true},    {"V0.6.0", true},       {"0.5.63 and more", false},
        {"0.5.63\nnext line", false}, {"0.5.63-hotfix9", false}, {"1.0.0", true},    {"0.4.99", false},
        {"0.5.63.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.published), c.newer) << c.published;
}

// The comparison on a record already read.
TEST(EvaluateVersionInfo, DecisionTable) {
    // Two well-formed 64-character hex digests that differ: own_digest plays this program's digest
    // and other_digest a different host build.
    const std::string own_digest(64, 'a');
    const std::string other_digest(64, 'b');
    const std::string base = "https://svc.example";
    // A host record's digest, trimmed and compared without regard to case, beats its version; one
    // that is not 64 characters long is ignored in favour of the host version. With a host record
    // the top-level version is ignored. Without one, a newer top-level version is shown trimmed
    // but with its own v prefix, hence vv0.6.0-beta. The streamer clause needs ok true: it shows
    // the agent version on a digest match, an install note with no local file, and nothing when no
    // digest is published.
    struct Case {
        const char* name;
        std::string record;
        std::string local;
        bool outdated;
        std::string text;
    } cases[] = {
        {"same version, agent current", R"({"ok":true,"available":true,"version":"0.5.63","sha256":"x1"})", "x1", false,
         "Up to date" + D + "v0.5.63" + D + "agent v0.5.63" + D + base},
        {"no published digest, no local", R"({"ok":true,"available":true})", "", false,
         "Up to date" + D + "v0.5.63" + D + "streamer installs when you host" + D + base},
        {"no published digest, local file", R"({"ok":true,"available":true})", "x1", false,
         "Up to date" + D + "v0.5.63" + D + base},
        {"published digest, no local", R"({"ok":true,"available":true,"sha256":"x1"})", "", false,
         "Up to date" + D + "v0.5.63" + D + "streamer installs when you host" + D + base},
        {"agent version unknown", R"({"ok":true,"available":true,"sha256":"x1"})", "x1", false,
         "Up to date" + D + "v0.5.63" + D + "agent v?" + D + base},
        {"ok false: no streamer clause", R"({"ok":false,"available":true,"sha256":"x1"})", "", false,
         "Up to date" + D + "v0.5.63" + D + base},
        {"newer, no host", R"({"ok":true,"available":true,"version":" v0.6.0-beta "})", "", true,
         "Update available" + D + "server vv0.6.0-beta" + D + "this app v0.5.63" + D + base},
        {"host digest differs", R"({"ok":true,"available":true,"host":{"version":" 0.5.63 ","sha256":")" +
                                    other_digest + R"("}})",
         "", true,
         "Update available" + D + "server has a different VornaLink build (server v0.5.63" + D + "this app v0.5.63)" +
             D + base},
        {"host digest differs, no version", R"({"ok":true,"available":true,"host":{"sha256":")" + other_digest + R"("}})",
         "", true,
         "Update available" + D + "server has a different VornaLink build (server v?" + D + "this app v0.5.63)" + D +
             base},
        {"host digest equal in capitals beats a higher version",
         R"({"ok":true,"available":true,"host":{"version":"9.9.9","sha256":" )" + std::string(64, 'A') + R"( "}})", "",
         false, "Up to date" + D + "v0.5.63" + D + "streamer installs when you host" + D + base},
        {"host digest of 63 chars falls back to the version",
         R"({"ok":true,"available":true,"host":{"version":"0.5.64","sha256":")" + std::string(63, 'b') + R"("}})", "",
         true, "Update available" + D + "server v0.5.64" + D + "this app v0.5.63" + D + base},
        {"host without version or digest is current; top-level version ignored",
         R"({"ok":false,"available":false,"version":"9.0.0","host":{}})", "", false, "Up to date" + D + "v0.5.63" + D + base},
    };
    for (const auto& c : cases) {
        auto info = parse_version_info(c.record);
        ASSERT_TRUE(info) << c.name;
        // In the manual evaluation the title follows the outcome, and r.base echoes the first
        // field of the triple, not the second.
        const CheckResult r = evaluate_version_info({base, base + "/v", *info}, c.local, own_digest, false);
        EXPECT_EQ(r.outdated, c.outdated) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
        EXPECT_EQ(r.title, c.outdated ? "Update available" : "Up to date") << c.name;
        EXPECT_EQ(r.base, base) << c.name;
        EXPECT_TRUE(r.check_passed) << c.name;
        // The automatic variant keeps the same text but drops the title.
        const CheckResult a = evaluate_version_info({base, base + "/v", *info}, c.local, own_digest, true);
        EXPECT_EQ(a.title, std::nullopt) << c.name;
        EXPECT_EQ(a.text, c.text) << c.name;
    }
    // Without a usable own digest the host's version decides.
    auto info = parse_version_info(R"({"ok":true,"available":true,"host":{"version":"0.5.63","sha256":")" +
                                   other_digest + R"("}})");
    // An empty own digest skips the host digest comparison, so the equal versions at 0.5.63 leave
    // it current despite other_digest.
    EXPECT_FALSE(evaluate_version_info({base, base, *info}, "", "", false).outdated);
}

// Runs a loopback peer registered only on the public version path; each test swaps the record it
// returns with serve().
class UpdateCheck : public ServiceTest {
protected:
    UpdateCheck() {
        peer_.server().Get("/api/tarko/public/agent-version", [this](const httplib::Request&, httplib::Response& res) {
            // The handler runs on the server's thread while tests call serve(), so record_ is read
            // and written under mu_.
            std::lock_guard<std::mutex> lock(mu_);
            res.set_content(record_, "application/json");
        });
        EXPECT_TRUE(peer_.start());
        // The local streamer under the local app data folder; local_ is its digest, which the
        // cases publish to mark it current.
        test::write_file(local_app_data() / "Quorvex" / "VornaLink" / "VornaAgent.exe", "streamer bytes");
        local_ = sha256_hex("streamer bytes");
        // Empty if the running program cannot be hashed, in which case the test stops at its size
        // check.
        own_ = sha256_file_hex(*current_exe_path()).value_or("");
    }
    void serve(std::string record) {
        std::lock_guard<std::mutex> lock(mu_);
        record_ = std::move(record);
    }
    static std::string upper(std::string s) {
        // The cast to unsigned char keeps toupper defined for bytes above 127.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    LoopbackServer peer_;
    std::mutex mu_;
    std::string record_;
    std::string local_, own_;
};

TEST_F(UpdateCheck, OutcomesAgainstAPeer) {
    ASSERT_EQ(own_.size(), 64u);
    const std::string b = peer_.base();
    struct Case {
        const char* name;
        std::string record;
        bool outdated;
        std::string text;
    } cases[] = {
        {"up to date", R"({"ok":true,"available":true,"version":"0.5.63","sha256":")" + local_ + R"("})", false,
         "Up to date" + D + "v0.5.63" + D + "agent v0.5.63" + D + b},
        {"same build by digest", R"({"ok":true,"available":true,"version":"0.5.63","sha256":")" + local_ +
                                     R"(","host":{"version":"7.0.0","sha256":")" + upper(own_) + R"("}})",
         false, "Up to date" + D + "v0.5.63" + D + "agent v0.5.63" + D + b},
        {"newer host by digest", R"({"ok":true,"available":true,"host":{"version":"0.5.63","sha256":")" +
                                     std::string(64, 'f') + R"("}})",
         true,
         "Update available" + D + "server has a different VornaLink build (server v0.5.63" + D + "this app v0.5.63)" +
             D + b},
        {"newer host by version", R"({"ok":true,"available":true,"host":{"version":"0.5.64"}})", true,
         "Update available" + D + "server v0.5.64" + D + "this app v0.5.63" + D + b},
        {"streamer digest differs", R"({"ok":true,"available":true,"version":"0.5.63","sha256":")" + upper(local_) +
                                        R"("})",
         false, "Up to date" + D + "v0.5.63" + D + "streamer will refresh when you host" + D + b},
    };
    for (const auto& c : cases) {
        serve(c.record);
        // The trailing slash is dropped, so r.base must equal b without it.
        const CheckResult r = check_for_update(b + "/", false);
        EXPECT_TRUE(r.check_passed) << c.name << ": " << r.text;
        EXPECT_EQ(r.outdated, c.outdated) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
        EXPECT_EQ(r.title, c.outdated ? "Update available" : "Up to date") << c.name;
        EXPECT_EQ(r.base, b) << c.name;
    }
    serve(R"({"ok":true,"available":true,"version":"0.6.0"})");
    // An automatic check still reports outdated but carries no title.
    const CheckResult automatic = check_for_update(b, true);
    EXPECT_TRUE(automatic.outdated);
    EXPECT_EQ(automatic.title, std::nullopt);
}

TEST_F(UpdateCheck, UnreachableServiceFails) {
    const std::string closed = test::closed_loopback_base();
    // Nothing listens at this base, so the check fails with a message that begins with the
    // unreachable sentence.
    const CheckResult manual = check_for_update(closed, false);
    EXPECT_EQ(manual.text.rfind("Cannot reach VornaLink (tried public + fallbacks).", 0), 0u) << manual.text;
    EXPECT_EQ(manual.title, "Could not check for updates");

    const CheckResult automatic = check_for_update(closed, true);
    // Automatic failures prefix the manual text and, unlike automatic successes, keep the failure
    // title; base is unset and neither flag is true.
    EXPECT_EQ(automatic.text, "Auto-check: " + manual.text);
    EXPECT_EQ(automatic.title, "Could not check for updates");
    EXPECT_EQ(automatic.base, std::nullopt);
    EXPECT_FALSE(automatic.outdated);
    EXPECT_FALSE(automatic.check_passed);
}

TEST_F(UpdateCheck, LocalStreamerFolderBeforeName) {
    // The data folder holds VornaAgent.exe (written by the fixture); a folder
    // of that name does not count, and the data folder wins over ProgramData.
    test::write_file(program_data() / "Quorvex" / "VornaLink" / "VornaAgent.exe", "program data copy");
    EXPECT_EQ(local_streamer_digest(), local_);

    std::filesystem::remove(local_app_data() / "Quorvex" / "VornaLink" / "VornaAgent.exe");
    // A directory under the first name is skipped, and the second name in the same folder is
    // hashed instead.
    std::filesystem::create_directories(local_app_data() / "Quorvex" / "VornaLink" / "VornaAgent.exe");
    test::write_file(local_app_data() / "Quorvex" / "VornaLink" / "tarko-agent.exe", "last name");
    EXPECT_EQ(local_streamer_digest(), sha256_hex("last name"));

    std::filesystem::remove(local_app_data() / "Quorvex" / "VornaLink" / "tarko-agent.exe");
    // With neither name in the data folder, the copy under program data is used.
    EXPECT_EQ(local_streamer_digest(), sha256_hex("program data copy"));
}

}  // namespace
}  // namespace vorna
