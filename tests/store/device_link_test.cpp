/*
 * Tests the store that keeps a device's link record as JSON in a per-user file and a machine-wide
 * policy file. Loading reads both files in search order, keeps the newer usable one, and may merge
 * account fields from the other when the device id matches. The first load of a plain secret seals
 * it and saves it back, and so does a record without an avatar. Reading answers the same link but
 * writes nothing. Saves and compare-and-saves share a lock and a link generation, so an unlink or
 * a clear that comes during a load's read is not undone by that load's save. Saves also write the
 * file in a fixed layout, export usable credentials, seed scripts and limit file access.
 */
#include "store/device_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf8.h"
#include "store/sealed.h"
#include "support/fake_tools.h"
#include "support/link_interleave.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_file;
using test::write_file;

// Sixteen bytes, one more than the 15-byte plain secret that the broken cases show is refused.
constexpr const char* kPlain16 = "0123456789abcdef";

// Every test keeps its folders, its sealing keys and its program files to itself.
class DeviceLinkStore : public test::IsolatedEnv {
protected:
    // Points the sealing key folders and ProgramFiles into the test root, so sealing and script
    // seeding never touch the real machine.
    DeviceLinkStore() {
        env_.set("VORNA_SEAL_USER_DIR", path_utf8(root() / "seal-user"));
        env_.set("VORNA_SEAL_MACHINE_DIR", path_utf8(root() / "seal-machine"));
        env_.set("ProgramFiles", path_utf8(program_files()));
    }
    fs::path program_files() const { return root() / "ProgramFiles"; }
    // The per-user link file, which comes first in the search order.
    fs::path local_file() const { return local_app_data() / "Quorvex" / "VornaLink" / "host_link.json"; }
    // The machine-wide policy file, which comes second in the search order and is the only one
    // left when LOCALAPPDATA is unusable.
    fs::path policy_file() const { return program_data() / "Quorvex" / "VornaLink" / "host_link.json"; }
    // The export target; the tests expect it only after a save of usable credentials, never after
    // a read.
    fs::path device_json() const { return program_data() / "Quorvex" / "VornaHost" / "device.json"; }

    // Seals with user scope. A failure counts as a failed expectation and gives an empty string,
    // so the test goes on and fails at its own checks.
    static std::string sealed(std::string_view plain) {
        auto r = seal_dpapi_value(plain, SealScope::User);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::string();
    }
    // Writes the file and gives it a modification time `age` before the test began.
    void put(const fs::path& p, const std::string& text, std::chrono::seconds age) const {
        write_file(p, text);
        // Ages are measured from the fixture's start time, not from the moment of writing, so "600
        // s old" stays older than "60 s old" however slowly the files are written.
        fs::last_write_time(p, start_ - age);
    }
    // Taken once when the fixture is built, before any test body runs.
    const fs::file_time_type start_ = fs::file_time_type::clock::now();
    // Lists plain file names, so tests can show that no temporary file is left beside the link
    // file.
    static std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(path_utf8(e.path().filename()));
        return names;
    }
};

// Worked cases: 4194304 is 2^22, so index 1; 25165824 is 6·2^22, so 6 mod 6 gives 0; 8388608 is
// 2^23, so index 2. For 2^64−1 the shift gives 2^42−1, and since 2^42 mod 6 is 4, the index is 3.
// The value 2^64, signs other than one leading plus, an empty text and trailing blanks all give
// index 0.
TEST(DefaultAvatarUrl, IndexIsTheUserIdShiftedBy22BitsModuloSix) {
    const struct {
        const char* user_id;
        int index;
    } cases[] = {
        {"4194304", 1},  {"25165824", 0}, {"+4194304", 1}, {"18446744073709551615", 3}, {"18446744073709551616", 0},
        {"-5", 0},       {"abc", 0},      {"+", 0},        {"-", 0},                    {"", 0},
        {"++4194304", 0}, {"4194304 ", 0}, {"8388608", 2},
    };
    // The id is printed in quotes so that blanks and empty ids show in failure messages.
    for (const auto& c : cases) {
        EXPECT_EQ(default_avatar_url(c.user_id),
                  "https://" + std::string(AVATAR_CDN_HOST) + "/embed/avatars/" + std::to_string(c.index) + ".png")
            << '"' << c.user_id << '"';
    }
}

// Each case sets the newer file's username to empty and leaves its user_id out. The expected
// values then show which account fields were taken from the older file.
TEST_F(DeviceLinkStore, NewerFileWinsAndMergesAccountFieldsOnlyFromTheSameDevice) {
    const std::string secret = sealed("secret-secret-secret");
    const struct {
        const char* what;
        const char* older_id;
        std::chrono::seconds local_age, policy_age;
        const char* want_base;
        const char* want_username;
    } cases[] = {
        // The policy file is newer: it wins although it comes second in the search order.
        {"same device", "device-0001", std::chrono::seconds(600), std::chrono::seconds(60), "https://newer", "Older Name"},
        {"other device", "device-9999", std::chrono::seconds(600), std::chrono::seconds(60), "https://newer", ""},
        // Equal times keep the search order: the local file wins.
        {"equal times", "device-0001", std::chrono::seconds(60), std::chrono::seconds(60), "https://older", ""},
    };
    // Both files are rewritten on each pass, so one case's times and contents never carry over to
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json newer = {{"device_id", "device-0001"}, {"device_secret", secret}, {"base", "https://newer"},
                      {"avatar_url", "https://a/new.png"}, {"username", ""}};
        json older = {{"device_id", c.older_id},   {"device_secret", secret},         {"base", "https://older"},
                      {"username", "Older Name"}, {"avatar_url", "https://a/old.png"}, {"user_id", "42"}};
        // The older record goes in the local file and the newer one in the policy file, so a win
        // by the policy file comes from its time and not from its place.
        put(local_file(), older.dump(), c.local_age);
        put(policy_file(), newer.dump(), c.policy_age);

        auto link = load_link_credentials();
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->base(), c.want_base);
        EXPECT_EQ(link->device_secret(), "secret-secret-secret");
        // Only when the newer file wins is there a merge to check.
        if (std::string(c.want_base) == "https://newer") {
            EXPECT_EQ(link->username(), c.want_username);
            EXPECT_EQ(link->avatar_url(), "https://a/new.png");  // its own non-empty value is never replaced
            // The user id is borrowed only when both records name device-0001.
            EXPECT_EQ(link->user_id(), std::string(c.older_id) == "device-0001" ? "42" : "");
        }
    }
}

TEST_F(DeviceLinkStore, UnusableOrBrokenFilesAreSkipped) {
    // An hour-old usable fallback, while each broken local file is one second old. Any broken file
    // that was accepted would win on time and change the answered id.
    const json fallback = {{"device_id", "policy-device"}, {"device_secret", sealed(kPlain16)}, {"avatar_url", "x"}};
    put(policy_file(), fallback.dump(), std::chrono::seconds(3600));
    const std::string broken[] = {
        R"({"device_id":"device-0001","device_secret":"0123456789abcde"})",   // plain secret of 15 bytes
        R"({"device_id":"device0","device_secret":"0123456789abcdef"})",      // id of 7 bytes
        R"({"device_id":"device-0001","device_secret":12345678901234567})",   // secret not a text
        R"({"device_id":"device-0001"})",
        R"(["device_id","device-0001"])",
        R"({"device_id":"device-0001","device_secret":"0123456789abcdef"} x)",  // trailing garbage
        R"({"device_id":"device-0001","device_secret":"0123456789ab)",         // half-written
        "{\"device_id\":\"device-0001\",\"device_secret\":\"0123456789abcdef\xFF\"}",  // not UTF-8
        "",
    };
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        // The broken file replaces the previous one in place, so every entry is tested against the
        // same fallback.
        put(local_file(), text, std::chrono::seconds(1));
        auto link = load_link_credentials();
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->device_id(), "policy-device");
    }

    // Alone, an unusable file means "not linked"; a sealed secret counts by
    // its prefix and is answered sealed when it cannot be unsealed.
    fs::remove(policy_file());
    // With no other file, a 15-byte plain secret leaves nothing to answer.
    put(local_file(), R"({"device_id":"device-0001","device_secret":"0123456789abcde"})", std::chrono::seconds(1));
    EXPECT_FALSE(load_link_credentials().has_value());
    // A value with the sealed prefix is accepted without being unsealed, so the caller gets the
    // stored text back.
    put(local_file(), R"({"device_id":"device-0001","device_secret":"dpapi:AAAA","avatar_url":"x"})",
        std::chrono::seconds(1));
    auto link = load_link_credentials();
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->device_secret(), "dpapi:AAAA");
}

TEST_F(DeviceLinkStore, PlainSecretIsSealedOnFirstLoadAndThenLeftAlone) {
    put(local_file(),
        R"({"device_id":"device-0001","device_secret":"0123456789abcdef","avatar_url":"https://a/b.png","extra":{"n":[1,2]}})",
        std::chrono::seconds(600));

    // The first load returns the plain secret, while the file on disk is changed underneath.
    auto link = load_link_credentials();
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->device_secret(), kPlain16);

    const json stored = json::parse(read_file(local_file()));
    const std::string secret = stored.at("device_secret").get<std::string>();
    ASSERT_TRUE(is_dpapi_sealed(secret)) << secret;
    EXPECT_EQ(unseal_dpapi_value(secret).value(), kPlain16);
    // The rewrite keeps keys the store does not know, along with their nested values.
    EXPECT_EQ(stored.at("extra"), json({{"n", {1, 2}}}));  // unknown keys survive the rewrite

    // Sealed with an avatar: the next load writes nothing.
    fs::last_write_time(local_file(), start_ - std::chrono::seconds(600));
    const auto before = fs::last_write_time(local_file());
    const std::string bytes = read_file(local_file());
    ASSERT_TRUE(load_link_credentials().has_value());
    EXPECT_EQ(fs::last_write_time(local_file()), before);
    EXPECT_EQ(read_file(local_file()), bytes);
}

// With no avatar, user id 4194304 gives the index-1 default avatar. The load returns it and also
// stores it, together with the sealed secret.
TEST_F(DeviceLinkStore, MissingAvatarIsFilledFromTheUserIdAndSavedBack) {
    const json j = {{"device_id", "device-0001"}, {"device_secret", sealed(kPlain16)}, {"user_id", "4194304"}};
    put(local_file(), j.dump(), std::chrono::seconds(600));

    auto link = load_link_credentials();
    ASSERT_TRUE(link.has_value());
    const std::string want = default_avatar_url("4194304");
    EXPECT_EQ(link->avatar_url(), want);
    EXPECT_EQ(link->device_secret(), kPlain16);
    const json stored = json::parse(read_file(local_file()));
    EXPECT_EQ(stored.at("avatar_url"), want);
    EXPECT_TRUE(is_dpapi_sealed(stored.at("device_secret").get<std::string>()));
}

// The window's reads run on its own thread: they answer the link as the load
// does but leave the migration's save to a load on start-up or a job.
TEST_F(DeviceLinkStore, ReadingAnswersTheMigratedLinkButNeverSavesIt) {
    // A plain secret and a missing avatar, so both migrations are due.
    const json plain = {{"device_id", "device-0001"}, {"device_secret", kPlain16}, {"user_id", "4194304"}};
    put(local_file(), plain.dump(), std::chrono::seconds(600));
    const std::string bytes = read_file(local_file());
    const auto stamp = fs::last_write_time(local_file());

    // The read migrates only in memory. The bytes, the modification time and the absent export
    // file prove that nothing was written.
    const auto read = read_link_credentials();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->device_secret(), kPlain16);
    EXPECT_EQ(read->avatar_url(), default_avatar_url("4194304"));
    EXPECT_EQ(read_file(local_file()), bytes);
    EXPECT_EQ(fs::last_write_time(local_file()), stamp);
    EXPECT_FALSE(fs::exists(device_json())) << "no export either";

    // A load of the same record gives equal fields and is the call that saves the migration.
    const auto loaded = load_link_credentials();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->fields, read->fields);
    const json stored = json::parse(read_file(local_file()));
    EXPECT_TRUE(is_dpapi_sealed(stored.at("device_secret").get<std::string>()));
    EXPECT_EQ(stored.at("avatar_url"), default_avatar_url("4194304"));
}

// The probe runs at the load's steps. At FilesRead it unlinks once by moving the generation on and
// deleting the file, between the load's read and its save.
TEST_F(DeviceLinkStore, ALoadsMigrationIsNotSavedOverAnUnlinkThatCameWhileItRead) {
    put(local_file(), json({{"device_id", "device-0001"}, {"device_secret", kPlain16}}).dump(), std::chrono::seconds(600));
    bool unlinked = false;
    set_link_store_probe([&](LinkStoreStep step) {
        // The flag makes the unlink happen only once, even if the step is reached again.
        if (step != LinkStoreStep::FilesRead || unlinked) return;
        unlinked = true;
        advance_link_generation();
        fs::remove(local_file());
    });
    const auto link = load_link_credentials();
    // The probe is cleared right after the load, so later store calls in this process run without
    // it.
    set_link_store_probe({});
    ASSERT_TRUE(unlinked);
    ASSERT_TRUE(link.has_value()) << "answered as it was read";
    // The load still answers what it read, but its migration save is dropped because the
    // generation changed.
    EXPECT_FALSE(fs::exists(local_file())) << "the unlinked link does not come back";
    EXPECT_FALSE(fs::exists(device_json()));
}

// An invite clear that lands while a load reads does not come back with the
// load's migration save.
TEST_F(DeviceLinkStore, ALoadsMigrationIsNotSavedOverAClearThatCameWhileItRead) {
    // The record holds a code and a viewer URL, and its plain secret makes the load want to save.
    const json stored = {{"device_id", "device-0001"}, {"device_secret", kPlain16}, {"active_code", "K1"},
                         {"viewer_url", "https://v/?code=K1"}};
    put(local_file(), stored.dump(), std::chrono::seconds(600));
    const json seen = {{"active_code", "K1"}, {"viewer_url", "https://v/?code=K1"}};
    const json clear = {{"active_code", nullptr}, {"viewer_url", nullptr}};
    // The clear expects exactly what the file holds and passes the current generation, so it is
    // allowed to save.
    test::SaveAtFirstRead clearing([&] { EXPECT_TRUE(compare_and_save_link(seen, clear, link_generation()).ok()); });
    const auto link = load_link_credentials();
    clearing.join();
    ASSERT_TRUE(clearing.started()) << "the load read the link";
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->active_code(), "K1") << "answered as it was read";
    const json now = json::parse(read_file(local_file()));
    // Both cleared keys stay gone and the secret ends sealed, so the load's save did not restore
    // the values it read.
    EXPECT_FALSE(now.contains("active_code")) << now.dump();
    EXPECT_FALSE(now.contains("viewer_url")) << now.dump();
    EXPECT_TRUE(is_dpapi_sealed(now.at("device_secret").get<std::string>()));
}

TEST_F(DeviceLinkStore, CompareAndSaveChangesTheLinkOnlyWhileItHoldsWhatWasExpected) {
    const json stored = {{"device_id", "device-0001"}, {"device_secret", kPlain16}, {"active_code", "K1"},
                         {"viewer_url", "https://v/?code=K1"}, {"username", "Ann"}, {"extra", {{"n", 1}}}};
    const json erase = {{"active_code", nullptr}, {"viewer_url", nullptr}};
    const json rename = {{"username", "Bob"}, {"user_id", "42"}};
    // The generation before the advance, which becomes the stale one.
    const std::uint64_t older = link_generation();
    const std::uint64_t current = advance_link_generation();
    // In the expected object a null means the key must be absent, and a value must match in type
    // as well as content, so "1" does not match 1. Generation 0 passes in every case below, while
    // the stale one is refused with its own message.
    const struct {
        const char* what;
        json expected;
        json changes;
        std::uint64_t generation;
        const char* error;  // nullptr: saved
    } cases[] = {
        {"nothing expected", json::object(), erase, 0, nullptr},
        {"both keys as seen", {{"active_code", "K1"}, {"viewer_url", "https://v/?code=K1"}}, erase, current, nullptr},
        {"an absent key expected absent", {{"active_code", "K1"}, {"claim", nullptr}}, rename, 0, nullptr},
        {"another code", {{"active_code", "K2"}, {"viewer_url", "https://v/?code=K1"}}, erase, 0, "link changed — not saved"},
        {"a key expected absent", {{"active_code", nullptr}}, erase, 0, "link changed — not saved"},
        {"a text where a number was seen", {{"extra", {{"n", "1"}}}}, erase, 0, "link changed — not saved"},
        {"an older link", json::object(), erase, older, "link was unlinked — not saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is restored on each pass because the successful cases change it.
        put(local_file(), stored.dump(), std::chrono::seconds(600));
        const std::string bytes = read_file(local_file());
        const auto r = compare_and_save_link(c.expected, c.changes, c.generation);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
            // A refused save leaves every byte as it was.
            EXPECT_EQ(read_file(local_file()), bytes) << "nothing written";
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        json now = json::parse(read_file(local_file()));
        EXPECT_TRUE(is_dpapi_sealed(now.at("device_secret").get<std::string>())) << "saved as every save is";
        // merge_patch models the changes: null keys are removed and other keys are set.
        json want = stored;
        want.merge_patch(c.changes);  // a null removes the key
        // The secret is removed from both sides because the stored one is sealed text; its sealing
        // is checked above.
        now.erase("device_secret");
        want.erase("device_secret");
        EXPECT_EQ(now, want);
    }

    // With no link file, the call refuses with "not linked" and does not create a file.
    fs::remove(local_file());
    const auto none = compare_and_save_link(json::object(), erase, 0);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "not linked");
    EXPECT_FALSE(fs::exists(local_file()));
}

// A save that comes while a compare-and-save runs waits for it and is then
// written whole: nothing lands between the compare-and-save's read and its write.
TEST_F(DeviceLinkStore, ASaveDuringACompareAndSaveWaitsForIt) {
    const json stored = {{"device_id", "device-0001"}, {"device_secret", kPlain16}, {"active_code", "K1"}};
    put(local_file(), stored.dump(), std::chrono::seconds(600));
    // The helper starts a full save of K2 and Ann at the compare-and-save's first read. It must
    // wait for the lock, then write last and whole.
    test::SaveAtFirstRead other([&] {
        DeviceLink live(stored);
        live.set("active_code", "K2");
        live.set("username", "Ann");
        EXPECT_TRUE(save_link_and_export(live).ok());
    });
    // Generation 0 with the matching code, so the clear itself is allowed.
    const auto r = compare_and_save_link({{"active_code", "K1"}}, {{"active_code", nullptr}}, 0);
    other.join();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(other.started());
    EXPECT_TRUE(other.waited()) << "the other save waited for the save lock";
    EXPECT_TRUE(other.finished());
    const json now = json::parse(read_file(local_file()));
    // The other save's values are in the file, which shows its write came after the clear.
    EXPECT_EQ(now.value("active_code", ""), "K2");
    EXPECT_EQ(now.value("username", ""), "Ann");
}

TEST_F(DeviceLinkStore, WithoutUsableLocalAppDataOnlyThePolicyFileIsUsed) {
    // A non-Unicode LOCALAPPDATA is treated as unusable and drops the per-user path.
    env_.set_not_unicode("LOCALAPPDATA", path_utf8(local_app_data()));
    ASSERT_EQ(link_file_paths(), std::vector<fs::path>{policy_file()});

    DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", kPlain16);
    // The save then goes to the policy file, and a load finds it there.
    ASSERT_TRUE(save_link_and_export(link).ok());
    EXPECT_TRUE(fs::exists(policy_file()));
    EXPECT_EQ(load_link_credentials()->device_secret(), kPlain16);
}

// Keys are sorted by byte, so "Zeta" comes before the lowercase keys, and nested objects are
// sorted too. Indent is two spaces, there is no final newline, and the em dash is written as raw
// UTF-8 bytes rather than the escape it was parsed from.
TEST_F(DeviceLinkStore, SavedFileHasSortedKeysAndTheExactLayout) {
    DeviceLink link(json::parse(
        R"({"viewer_url":"https://v/1","username":"Ana \u2014 R","device_id":"device-0001","base":"https://b",
            "active_code":"123456","user_id":"9","device_secret":"dpapi:QUJD","avatar_url":"https://a/x.png",
            "Zeta":true,"extra":{"b":1,"a":[]}})"));
    ASSERT_TRUE(save_link_and_export(link).ok());
    EXPECT_EQ(read_file(local_file()),
              "{\n"
              "  \"Zeta\": true,\n"
              "  \"active_code\": \"123456\",\n"
              "  \"avatar_url\": \"https://a/x.png\",\n"
              "  \"base\": \"https://b\",\n"
              "  \"device_id\": \"device-0001\",\n"
              "  \"device_secret\": \"dpapi:QUJD\",\n"
              "  \"extra\": {\n"
              "    \"a\": [],\n"
              "    \"b\": 1\n"
              "  },\n"
              "  \"user_id\": \"9\",\n"
              "  \"username\": \"Ana \xE2\x80\x94 R\",\n"
              "  \"viewer_url\": \"https://v/1\"\n"
              "}");
}

TEST_F(DeviceLinkStore, SaveSealsThePlainSecretAndExportsOnlyUsableCredentials) {
    const struct {
        const char* id;
        bool exported;
    } cases[] = {{"device-0001", true}, {"device0", false}};
    // An 11-byte id is exported, while the 7-byte "device0" is saved but not exported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        fs::remove(device_json());
        DeviceLink link;
        link.set("device_id", c.id);
        link.set("device_secret", kPlain16);
        // A copy of the fields taken before the save, so sealing can be shown to change only the
        // file.
        const json original = link.fields;
        ASSERT_TRUE(save_link_and_export(link).ok());
        EXPECT_EQ(link.fields, original);  // the caller's object keeps its plain secret

        const json stored = json::parse(read_file(local_file()));
        const std::string secret = stored.at("device_secret").get<std::string>();
        ASSERT_TRUE(is_dpapi_sealed(secret));
        EXPECT_EQ(unseal_dpapi_value(secret).value(), kPlain16);
        EXPECT_EQ(fs::exists(device_json()), c.exported);
        // The temporary file is gone; on POSIX the file is the owner's alone.
        EXPECT_EQ(names_in(local_file().parent_path()), std::vector<std::string>{"host_link.json"});
        // POSIX only: owner read and write, with no group or other bits.
        if (!test::is_windows()) {
            EXPECT_EQ(fs::status(local_file()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

TEST_F(DeviceLinkStore, SaveRemovesTemporaryCopiesThatEarlierProcessesLeft) {
    // A save cut short by a crash leaves a whole record with the sealed secret.
    const fs::path stale = local_file().parent_path() / ("host_link.json" + test::foreign_temp_suffix());
    write_file(stale, R"({"device_id":"device-0001","device_secret":"dpapi:QUJD"})");
    DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", kPlain16);
    ASSERT_TRUE(save_link_and_export(link).ok());
    EXPECT_EQ(names_in(local_file().parent_path()), std::vector<std::string>{"host_link.json"});
}

// The three scripts are copied from the ProgramFiles folder after the save, but only where no copy
// of that name exists yet.
TEST_F(DeviceLinkStore, ScriptsAreSeededAfterTheExportOnlyWhereMissing) {
    const fs::path source = program_files() / "Quorvex" / "VornaHost";
    for (const char* name : {"Install-VornaHostService.ps1", "Uninstall-VornaHostService.ps1", "Import-VornaHostDevice.ps1"}) {
        write_file(source / name, std::string("from program files: ") + name);
    }
    const fs::path data = local_app_data() / "Quorvex" / "VornaLink";
    // A script the user already has is kept as it is.
    write_file(data / "Install-VornaHostService.ps1", "mine");

    DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", kPlain16);
    ASSERT_TRUE(save_link_and_export(link).ok());
    EXPECT_EQ(read_file(data / "Install-VornaHostService.ps1"), "mine");
    EXPECT_EQ(read_file(data / "Uninstall-VornaHostService.ps1"), "from program files: Uninstall-VornaHostService.ps1");
    EXPECT_EQ(read_file(data / "Import-VornaHostDevice.ps1"), "from program files: Import-VornaHostDevice.ps1");
}

TEST_F(DeviceLinkStore, IcaclsLimitsTheFileToTheCurrentUser) {
    // The fake icacls.exe records the arguments of each run under SystemRoot.
    VORNA_POSIX_ONLY("the recording fakes are /bin/sh scripts");
    const fs::path windows = root() / "Windows";
    env_.set("SystemRoot", path_utf8(windows));
    const test::FakeTool icacls = test::write_fake_tool(windows, "icacls.exe");

    // An empty or missing user means no icacls run at all. An empty domain is treated like a
    // missing one, so the bare user name is granted.
    const struct {
        const char* what;
        std::optional<std::string> user, domain;
        const char* account;  // nullptr: no run at all
    } cases[] = {
        {"domain and user", "tester", "TESTPC", "TESTPC\\tester:(F)"},
        {"no domain", "tester", std::nullopt, "tester:(F)"},
        {"empty domain", "tester", "", "tester:(F)"},
        {"empty user", "", "TESTPC", nullptr},
        {"no user", std::nullopt, "TESTPC", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets or removes both variables, so values from the last case never leak.
        c.user ? env_.set("USERNAME", *c.user) : env_.unset("USERNAME");
        c.domain ? env_.set("USERDOMAIN", *c.domain) : env_.unset("USERDOMAIN");
        icacls.clear();
        DeviceLink link;  // a 7-byte id: no export, so only the link file's runs happen
        link.set("device_id", "device0");
        link.set("device_secret", kPlain16);
        ASSERT_TRUE(save_link_and_export(link).ok());

        const std::string target = path_utf8(local_file());
        std::vector<std::vector<std::string>> want;
        // Two runs in order: inheritance is removed, then full access is granted to the single
        // account.
        if (c.account) want = {{target, "/inheritance:r"}, {target, "/grant:r", c.account}};
        EXPECT_EQ(icacls.runs(), want);
    }
}

TEST_F(DeviceLinkStore, ConcurrentSavesLeaveOneWholeFileAndLoadsNeverSeeAPartialOne) {
    // Pointing SystemRoot at a missing folder keeps icacls from starting, which keeps each save
    // short while the tests count failures.
    env_.set("SystemRoot", path_utf8(root() / "no-windows"));  // icacls fails to start at once
    constexpr int kThreads = 6, kSaves = 15;
    // Padding length 20000 + 1000·t, made of the letter 'a'+t. For t=2 that is 22000 'c's, so the
    // first character tells the length a whole record must have.
    auto make = [](int t, int i) {
        DeviceLink link;
        link.set("device_id", "device-" + std::to_string(t) + "-" + std::to_string(i));
        link.set("device_secret", kPlain16);
        link.set("avatar_url", "https://a/x.png");
        link.set("padding", std::string(20000 + 1000 * t, static_cast<char>('a' + t)));
        return link;
    };
    ASSERT_TRUE(save_link_and_export(make(0, 0)).ok());

    std::atomic<bool> done{false};
    std::atomic<int> failed_saves{0}, failed_loads{0}, loads{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto link = load_link_credentials();
            ++loads;
            const std::string pad = link ? link->text_or_empty("padding") : "";
            // A load counts as whole only if the padding length matches its own first letter.
            const bool whole = link && !pad.empty() && pad.size() == 20000 + 1000 * static_cast<std::size_t>(pad[0] - 'a');
            if (!whole) ++failed_loads;
        }
    });
    // Another process reads the file without our lock: it must only ever find a
    // whole file. (Windows refuses to rename over a file held open, so there
    // the check stays with the in-process loads.)
    std::atomic<int> torn_reads{0};
    // Reads without the store's lock. Every read must still parse, which requires the file to be
    // replaced as a whole.
    std::thread raw_reader([&] {
        if (test::is_windows()) return;
        while (!done.load()) {
            if (!json::accept(read_file(local_file()))) ++torn_reads;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kSaves; ++i) {
                if (!save_link_and_export(make(t, i)).ok()) ++failed_saves;
            }
        });
    }
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    raw_reader.join();

    EXPECT_EQ(failed_saves.load(), 0);
    EXPECT_EQ(failed_loads.load(), 0) << "of " << loads.load() << " loads";
    EXPECT_EQ(torn_reads.load(), 0);
    const json stored = json::parse(read_file(local_file()));
    const std::string id = stored.at("device_id").get<std::string>();
    // Ids look like "device-T-I": index 7 is the one-digit thread, and the text from index 9 is
    // the save number.
    const int t = id[7] - '0';
    EXPECT_EQ(stored, [&] {
        json j = make(t, std::stoi(id.substr(9))).fields;
        // The stored record must equal the save that produced it, except for its sealed secret.
        j["device_secret"] = stored.at("device_secret");
        return j;
    }());
    EXPECT_EQ(names_in(local_file().parent_path()), std::vector<std::string>{"host_link.json"});
}

// An hour-free, ten-minute-old policy record holds the old device, so both the refused save and
// the later load can be checked against it.
TEST_F(DeviceLinkStore, SaveWhenTheFolderCannotBeCreatedKeepsTheOldFile) {
    const json old = {{"device_id", "device-0001"}, {"device_secret", sealed(kPlain16)}, {"avatar_url", "x"}};
    put(policy_file(), old.dump(), std::chrono::seconds(600));
    const std::string old_bytes = read_file(policy_file());
    const fs::path blocker = root() / "blocker";
    write_file(blocker, "a file where a folder should be");
    // LOCALAPPDATA points at a plain file, so the link folder cannot be created under it.
    env_.set("LOCALAPPDATA", path_utf8(blocker));

    DeviceLink link;
    link.set("device_id", "device-0002");
    link.set("device_secret", kPlain16);
    auto r = save_link_and_export(link);
    ASSERT_FALSE(r.ok());
    // The error begins with "mkdir", the folder path and ": ", and more text follows it.
    const std::string prefix = "mkdir " + path_utf8(blocker / "Quorvex" / "VornaLink") + ": ";
    EXPECT_EQ(r.error().substr(0, prefix.size()), prefix);
    EXPECT_GT(r.error().size(), prefix.size());
    EXPECT_EQ(read_file(policy_file()), old_bytes);
    // The policy file is unchanged and is still answered as the old device.
    EXPECT_EQ(load_link_credentials()->device_id(), "device-0001");
}

}  // namespace
}  // namespace vorna
