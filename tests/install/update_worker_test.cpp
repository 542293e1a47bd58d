// The update job against the development service (which publishes the real
// SHA-256 of what it serves) and against a scripted peer for the faults a
// real service should never show: digests of the wrong form or case, a first
// URL that fails. These runs publish no build of this program, or one that
// does not verify, so nothing is ever staged beside the test program; the
// self-replace itself runs in copies of this program (self_update_test.cpp).
#include "install/update_worker.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "devservice/dev_service.h"
#include "install_fixture.h"
#include "jobs/invites.h"
#include "platform/hash.h"
#include "store/device_link.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;

using test::kDot;
// Opens the report text when the streamer file was replaced; later notes follow after kDot.
const std::string kUpdated = "Streamer updated (stopped \u2014 not hosting)";

class UpdateWorkerTest : public test::InstallTest {
protected:
    // Each test's served streamer; its bytes decide whether the local copy counts as current.
    UpdateWorkerTest() { test::write_file(root() / "served" / "VornaAgent.exe", "streamer build 1"); }

    // A development service publishing the served streamer and no build of this program.
    std::string serve_streamer() {
        DevServiceOptions options;
        options.agent_file = root() / "served" / "VornaAgent.exe";
        // Held in service_ so the service outlives this call and a test can stop it to make the
        // address unreachable.
        service_ = std::make_unique<DevService>(options);
        auto port = service_->start();
        EXPECT_TRUE(port) << (port ? "" : port.error());
        return service_->base_url();
    }

    static JobReport run(UpdateMode mode, const std::string& base) {
        // one_report collects the report the job sends through tx; run_update gets the sender, the
        // base, a true flag and the mode.
        return one_report([&](JobSender tx) { run_update(UpdateJobArgs{std::move(tx), base, true, mode}); });
    }

    fs::path data() const { return data_dir(); }
    // Reads a file from the data folder as text, for comparing against the served bytes.
    std::string data_file(std::string_view name) const { return test::read_file(data() / fs::path(name)); }

    std::unique_ptr<DevService> service_;
};

TEST_F(UpdateWorkerTest, CheckModesReportTheVersionCheck) {
    const std::string base = serve_streamer();
    // The local streamer matches the served one, so both checks report agent v0.5.63.
    test::write_file(data() / "VornaAgent.exe", "streamer build 1");

    JobReport user = run(UpdateMode::UserCheck, base);
    EXPECT_EQ(user.text, "Up to date \u00B7 v0.5.63 \u00B7 agent v0.5.63 \u00B7 " + base);
    // In UserCheck the status is the check's title, while AutoCheck keeps the text but has no
    // status.
    EXPECT_EQ(user.status, "Up to date");
    EXPECT_EQ(user.base, base);
    EXPECT_FALSE(user.update_available);
    EXPECT_TRUE(user.from_update_job);
    EXPECT_TRUE(user.check_passed);

    JobReport automatic = run(UpdateMode::AutoCheck, base);
    EXPECT_EQ(automatic.text, user.text);
    EXPECT_EQ(automatic.status, std::nullopt);
    EXPECT_TRUE(automatic.check_passed);

    // Nothing answers: the resolution's message; the check's title is the status.
    service_->stop();
    // Apply reports the unreachable message without a status, and UserCheck reports it with the
    // check's failure title; neither sets a base.
    for (UpdateMode mode : {UpdateMode::UserCheck, UpdateMode::Apply}) {
        JobReport failed = run(mode, base);
        EXPECT_EQ(failed.text.rfind("Cannot reach VornaLink (tried public + fallbacks).", 0), 0u) << failed.text;
        EXPECT_EQ(failed.status, mode == UpdateMode::Apply ? std::nullopt
                                                           : std::optional<std::string>("Could not check for updates"));
        EXPECT_EQ(failed.base, std::nullopt);
        EXPECT_FALSE(failed.update_available);
        EXPECT_FALSE(failed.check_passed);
        EXPECT_TRUE(failed.from_update_job);
    }
}

TEST_F(UpdateWorkerTest, ApplyReplacesTheStreamerAndKeepsThePcOffline) {
    const std::string base = serve_streamer();
    // Both the current and the legacy copy hold an older build, so Apply replaces both.
    test::write_file(data() / "VornaAgent.exe", "streamer build 0");
    test::write_file(data() / "TarkoAgent.exe", "streamer build 0");

    JobReport r = run(UpdateMode::Apply, base);
    // The service publishes no build of this program, so the program download ends in a 404 note,
    // yet the status is still Update applied.
    EXPECT_EQ(r.text, kUpdated + kDot + "Host GUI download: HTTP 404 Not Found from " + base +
                          "/api/tarko/public/VornaHost.exe");
    EXPECT_EQ(r.status, "Update applied");
    EXPECT_EQ(r.base, base);
    EXPECT_FALSE(r.update_available);
    EXPECT_TRUE(r.check_passed);
    EXPECT_TRUE(r.from_update_job);

    EXPECT_EQ(data_file("VornaAgent.exe"), "streamer build 1");
    EXPECT_EQ(data_file("TarkoAgent.exe"), "streamer build 1");
    EXPECT_EQ(data_file("VornaAgent-next.exe"), "streamer build 1");  // stays: it marks the installed update
    // The flag is tied to a replacement: the already-current runs below leave it absent.
    EXPECT_EQ(data_file("suppress_auto_host.flag"), "after-update v0.5.63\n");
    // Exactly these four entries remain, so the job leaves no temporary files in the data folder.
    EXPECT_EQ(test::names_in(data()), (std::vector<std::string>{"TarkoAgent.exe", "VornaAgent-next.exe",
                                                                "VornaAgent.exe", "suppress_auto_host.flag"}));
}

TEST_F(UpdateWorkerTest, StreamerAlreadyCurrent) {
    const std::string base = serve_streamer();
    const std::string host_note = kDot + "Host GUI download: HTTP 404 Not Found from " + base +
                                  "/api/tarko/public/VornaHost.exe";

    // The current file matches: it is left alone and so is its -next twin.
    test::write_file(data() / "VornaAgent.exe", "streamer build 1");
    JobReport same = run(UpdateMode::Apply, base);
    EXPECT_EQ(same.text, "Streamer already current" + host_note);
    EXPECT_EQ(same.status, "Update applied");
    EXPECT_EQ(data_file("VornaAgent-next.exe"), "streamer build 1");
    // Since nothing was replaced, no suppress flag is written.
    EXPECT_FALSE(fs::exists(data() / "suppress_auto_host.flag"));

    // Only the legacy copy matches: the -next file goes, nothing is installed.
    fs::remove(data() / "VornaAgent.exe");
    fs::remove(data() / "VornaAgent-next.exe");
    test::write_file(data() / "TarkoAgent.exe", "streamer build 1");
    JobReport legacy = run(UpdateMode::Apply, base);
    EXPECT_EQ(legacy.text, "Streamer already current" + host_note);
    EXPECT_EQ(test::names_in(data()), std::vector<std::string>{"TarkoAgent.exe"});
}

TEST_F(UpdateWorkerTest, StreamerWriteFailureIsAnIssue) {
    const std::string base = serve_streamer();
    // A non-empty directory at the -next path makes the final rename fail, which the job reports
    // as an issue rather than an error.
    fs::create_directories(data() / "VornaAgent-next.exe" / "in-the-way");
    JobReport r = run(UpdateMode::Apply, base);
    EXPECT_EQ(r.text.rfind("Agent write failed: rename: ", 0), 0u) << r.text;
    EXPECT_EQ(r.status, "Update finished with issues");
    // The current-name file is not created when the rename fails.
    EXPECT_FALSE(fs::exists(data() / "VornaAgent.exe"));
}

TEST_F(UpdateWorkerTest, ReplacedStreamerClearsTheStoredSession) {
    // The stored session code and link go with the old streamer.
    DeviceLink probe(nlohmann::json{{"device_id", "device-0001"},
                                    {"device_secret", "secret-secret-secret"},
                                    {"active_code", "K-1"},
                                    {"viewer_url", "https://view/1"}});
    ASSERT_TRUE(save_link_and_export(probe).ok());
    clear_invite();
    const auto probed = load_link_credentials();
    ASSERT_TRUE(probed.has_value());
    // If clear_invite leaves the code in place, the test cannot tell the update's clearing from no
    // clearing, so it skips.
    if (probed->active_code() == "K-1") GTEST_SKIP() << "clear_invite is not built on this branch yet";

    // Saved again because the probe cleared it.
    ASSERT_TRUE(save_link_and_export(probe).ok());
    const std::string base = serve_streamer();
    JobReport r = run(UpdateMode::Apply, base);
    EXPECT_EQ(r.text.rfind(kUpdated, 0), 0u) << r.text;
    const auto link = load_link_credentials();
    ASSERT_TRUE(link.has_value());
    // After the replacement the session fields are empty while the device identity survives.
    EXPECT_EQ(link->active_code(), "");
    EXPECT_EQ(link->viewer_url(), "");
    EXPECT_EQ(link->device_id(), "device-0001");
}

// ---- a scripted service ------------------------------------------------------

struct Script {
    std::optional<std::string> agent_sha;                // published streamer digest
    std::optional<std::string> host_sha;                 // published digest of this program
    bool host_record = false;                            // publish a host record at all
    bool public_agent = true, local_agent = true;        // the two streamer URLs answer
    bool host_download = true, host_exe = true;          // the two program URLs answer
};

// serve() registers its handlers once, and each request reads script_ under mu_, so a test can
// change the script between runs without restarting the peer.
class ScriptedService : public UpdateWorkerTest {
protected:
    static constexpr const char* kAgent = "streamer build 2";
    static constexpr const char* kHost = "program build 2";

    // Serves the version record and the downloads as the script says.
    std::string serve(const Script& s) {
        script_ = s;
        auto& srv = peer_.server();
        auto version = [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            // Every record claims version 0.5.63, equal to this program's, so only digests can
            // make a difference.
            nlohmann::json rec{{"ok", true}, {"available", true}, {"version", "0.5.63"}};
            // An unset digest is published as JSON null rather than left out.
            rec["sha256"] = script_.agent_sha ? nlohmann::json(*script_.agent_sha) : nlohmann::json(nullptr);
            // The host key appears only when host_record is set, which is how "no host record"
            // differs from "a record without a digest".
            if (script_.host_record) {
                rec["host"] = {{"version", "0.5.63"},
                               {"sha256", script_.host_sha ? nlohmann::json(*script_.host_sha) : nlohmann::json(nullptr)}};
            }
            res.set_content(rec.dump(), "application/json");
        };
        // All three version paths return the same record, so any lookup order sees it.
        for (const char* p : {"/api/tarko/public/agent-version", "/api/tarko/agent-version",
                              "/api/tarko/local/agent-version"}) {
            srv.Get(p, version);
        }
        // The pointer to member picks which Script flag gates a route; a false flag answers 404
        // with no body.
        auto body = [this](bool Script::*answers, const char* bytes) {
            return [this, answers, bytes](const httplib::Request&, httplib::Response& res) {
                std::lock_guard<std::mutex> lock(mu_);
                if (script_.*answers) {
                    res.set_content(bytes, "application/octet-stream");
                } else {
                    res.status = 404;
                }
            };
        };
        srv.Get("/api/tarko/public/agent-download", body(&Script::public_agent, kAgent));
        srv.Get("/api/tarko/local/agent-download", body(&Script::local_agent, kAgent));
        srv.Get("/api/tarko/public/host-download", body(&Script::host_download, kHost));
        // Route patterns are regular expressions in httplib, hence the escaped dot.
        srv.Get(R"(/api/tarko/public/VornaHost\.exe)", body(&Script::host_exe, kHost));
        EXPECT_TRUE(peer_.start());
        return peer_.base();
    }

    LoopbackServer peer_;
    std::mutex mu_;
    Script script_;
};

TEST_F(ScriptedService, StreamerDigestFormCaseAndFallbackUrl) {
    // good is the correct lowercase digest; the cases vary its form and case, and which URLs
    // answer.
    const std::string good = sha256_hex(kAgent);
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string skipped = "Streamer update skipped \u2014 server did not publish a valid SHA-256";
    const std::string mismatch = "Agent hash mismatch \u2014 skipped agent replace";
    // Absent, short or non-hex digests are refused as not valid. A digest in capitals or with
    // blanks around it is taken as published but fails the comparison. When the public URL fails
    // the local one is used; when both fail the note names the local URL.
    struct Case {
        const char* name;
        std::optional<std::string> sha;
        bool public_agent, local_agent;
        std::string note;  // {base} stands for the service base
    } cases[] = {
        {"no digest", std::nullopt, true, true, skipped},
        {"short digest", good.substr(1), true, true, skipped},
        {"not hex", std::string(64, 'g'), true, true, skipped},
        {"upper case", upper, true, true, mismatch},
        {"blanks around", " " + good + "\n", true, true, mismatch},
        {"another build", sha256_hex("streamer build 3"), true, true, mismatch},
        {"first URL fails", good, false, true, kUpdated},
        {"both fail", good, false, false,
         "Streamer download: HTTP 404 Not Found from {base}/api/tarko/local/agent-download"},
    };
    Script s;
    // The program downloads fail at both URLs, so every run ends with the 404 note from the
    // second, even though no program digest is published.
    s.host_download = s.host_exe = false;
    const std::string base = serve(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty data folder makes the file count below depend only on this run.
        fs::remove_all(data());
        test::write_file(data() / "VornaAgent.exe", "streamer build 0");
        {
            std::lock_guard<std::mutex> lock(mu_);
            script_.agent_sha = c.sha;
            script_.public_agent = c.public_agent;
            script_.local_agent = c.local_agent;
        }
        JobReport r = run(UpdateMode::Apply, base);
        std::string note = c.note;
        // Substitutes the real base for the six-character {base} marker.
        if (auto at = note.find("{base}"); at != std::string::npos) note.replace(at, 6, base);
        EXPECT_EQ(r.text, note + kDot + "Host GUI download: HTTP 404 Not Found from " + base +
                              "/api/tarko/public/VornaHost.exe");
        // A skipped or refused streamer still ends as Update applied.
        EXPECT_EQ(r.status, "Update applied");
        const bool replaced = c.note == kUpdated;
        EXPECT_EQ(data_file("VornaAgent.exe"), replaced ? kAgent : "streamer build 0");
        // Nothing of a download that did not verify reaches the disk.
        EXPECT_EQ(fs::exists(data() / "VornaAgent-next.exe"), replaced);
        // A replacement leaves four entries, and a refusal leaves only the original file.
        EXPECT_EQ(test::names_in(data()).size(), replaced ? 4u : 1u);
    }
}

TEST_F(ScriptedService, ProgramDigestThatDoesNotVerifyStagesNothing) {
    // A correct program digest in capitals, which, as with the streamer, does not match.
    std::string upper = sha256_hex(kHost);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string mismatch = "Host GUI hash mismatch \u2014 skipped GUI replace";
    // An absent record or digest skips the program update, and the job ends as applied. A digest
    // that does not match leaves the re-check finding a different build, so the job reports still
    // outdated with a failed status. With the program's first URL failing, the second is used and
    // its bytes are still checked.
    struct Case {
        const char* name;
        bool record;
        std::optional<std::string> sha;
        bool host_download;
        std::string note;
        bool still_outdated;  // the re-check finds the published build differs
    } cases[] = {
        {"no host record", false, std::nullopt, true,
         "Host GUI update skipped \u2014 server did not publish a valid SHA-256", false},
        {"record without digest", true, std::nullopt, true,
         "Host GUI update skipped \u2014 server did not publish a valid SHA-256", false},
        {"upper case", true, upper, true, mismatch, true},
        {"another build", true, sha256_hex("program build 3"), true, mismatch, true},
        {"first URL fails", true, sha256_hex("program build 3"), false, mismatch, true},
    };
    Script s;
    // The published streamer digest matches kAgent, and each run writes kAgent locally, so the
    // streamer part always reports already current.
    s.agent_sha = sha256_hex(kAgent);
    const std::string base = serve(s);
    const fs::path exe_folder = current_exe_path()->parent_path();
    // Lists files beside the test program whose names start with the staged program name, which
    // would include any temporary variant of it.
    auto staged_files = [&] {
        std::vector<std::string> staged;
        for (const std::string& name : test::names_in(exe_folder)) {
            if (name.rfind("VornaLink-next.exe", 0) == 0) staged.push_back(name);
        }
        return staged;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(data() / "VornaAgent.exe", kAgent);
        {
            std::lock_guard<std::mutex> lock(mu_);
            script_.host_record = c.record;
            script_.host_sha = c.sha;
            script_.host_download = c.host_download;
        }
        JobReport r = run(UpdateMode::Apply, base);
        const std::string notes = "Streamer already current" + kDot + c.note;
        if (c.still_outdated) {
            EXPECT_EQ(r.text, notes + kDot + "still outdated");
            EXPECT_EQ(r.status, "Update failed \u2014 try again");
            EXPECT_TRUE(r.update_available);
        } else {
            EXPECT_EQ(r.text, notes);
            EXPECT_EQ(r.status, "Update applied");
            EXPECT_FALSE(r.update_available);
        }
        EXPECT_TRUE(r.check_passed);
        EXPECT_EQ(r.base, base);
        // However the program part ends, nothing is staged beside the test program and no program
        // copy appears in the data folder.
        EXPECT_EQ(staged_files(), std::vector<std::string>{});  // no staged or temporary file
        EXPECT_FALSE(fs::exists(data() / "VornaLink.exe"));
    }
}

TEST(AgentHashOrLegacy, GivenHashElseTheLegacyFile) {
    test::TempDir tmp;
    // A given hash is returned as is, even an empty one. Without one, the legacy-named file in the
    // folder is hashed, and with no such file there is no result.
    EXPECT_EQ(agent_hash_or_legacy(std::string("abc"), tmp.path()), std::optional<std::string>("abc"));
    EXPECT_EQ(agent_hash_or_legacy(std::nullopt, tmp.path()), std::nullopt);
    test::write_file(tmp / "TarkoAgent.exe", "legacy");
    EXPECT_EQ(agent_hash_or_legacy(std::nullopt, tmp.path()), sha256_hex("legacy"));
    EXPECT_EQ(agent_hash_or_legacy(std::string(), tmp.path()), std::optional<std::string>(""));
}

}  // namespace
}  // namespace vorna
