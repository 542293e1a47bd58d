// The profile refresh, the enrichment after sign-in and the avatar download
// against the development service and scripted peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "avatar_fixtures.h"
#include "jobs/profile.h"
#include "loopback/jobs_fixture.h"
#include "store/log.h"
#include "store/paths.h"
#include "support/link_interleave.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::json;
using test::kId;
using test::kProfile;
using test::kSecret;

// The single message every profile refresh is expected to end with.
JobMsg profile_done() { return plain_report(std::string(REPORT_PROFILE_DONE)); }

bool log_has(const std::string& line) {
    // A log line matches only when it is the whole text after "] " up to the newline, so a prefix
    // of a longer line does not count.
    return test::read_file(gui_log_path()).find("] " + line + "\n") != std::string::npos;
}

class ProfileTest : public test::JobsTest {
protected:
    // The log is switched on for log_has and off again afterwards, so other suites do not write to
    // it.
    ProfileTest() { set_gui_log_enabled(true); }
    ~ProfileTest() override { set_gui_log_enabled(false); }
};

TEST_F(ProfileTest, RefreshTakesTheNameAndRealAvatarFromTheService) {
    const test::LinkedDevice d = pair_device("Ann");
    const std::string placeholder = default_avatar_url(d.user_id);
    // The stored name "host" and the placeholder avatar must both be replaced with what the
    // service reports for the user.
    store_link({{"base", d.base},
                {"device_id", d.device_id},
                {"device_secret", d.device_secret},
                {"username", "host"},
                {"user_id", d.user_id},
                {"avatar_url", placeholder}});

    // The last argument is the avatar currently shown; here it is the placeholder, so the real one
    // may replace it.
    refresh_profile(sender(), d.user_id, d.base, d.device_id, d.device_secret, placeholder);

    EXPECT_EQ(drain(), std::vector<JobMsg>{profile_done()});
    const json stored = link_file();
    EXPECT_EQ(stored.value("username", ""), "Ann");
    EXPECT_EQ(stored.value("avatar_url", ""), d.avatar_url);
    // "avatar=cdn" in the log marks that a service-hosted avatar was taken.
    EXPECT_TRUE(log_has("profile refresh ok via " + d.base + " avatar=cdn"));
}

// The refresh changes only the account keys: an invite clear that lands
// while it reads the link stays cleared.
TEST_F(ProfileTest, RefreshKeepsASaveThatLandedWhileItRead) {
    const test::LinkedDevice d = pair_device("Ann");
    store_link({{"base", d.base},
                {"device_id", d.device_id},
                {"device_secret", d.device_secret},
                {"user_id", d.user_id},
                {"active_code", "K1"}});
    // The clearing save expects active_code K1 and sets it to null, which removes the key.
    const json seen = {{"active_code", "K1"}};
    // SaveAtFirstRead runs this save when the refresh first reads the link, forcing the
    // interleaving.
    test::SaveAtFirstRead clearing(
        [&] { EXPECT_TRUE(compare_and_save_link(seen, {{"active_code", nullptr}}, link_generation()).ok()); });
    refresh_profile(sender(), d.user_id, d.base, d.device_id, d.device_secret, "");
    clearing.join();
    // started() proves the concurrent save really ran; join() comes first so the thread is
    // finished before the file is read.
    ASSERT_TRUE(clearing.started());
    const json stored = link_file();
    EXPECT_EQ(stored.value("username", ""), "Ann");
    // The refresh wrote back only the account keys, so it did not restore the cleared active_code.
    EXPECT_FALSE(stored.contains("active_code")) << stored.dump();
}

// A placeholder the refresh falls back to is never written over a real
// avatar that another save stored while it read the link.
TEST_F(ProfileTest, RefreshPutsNoPlaceholderOverARealAvatarSavedMeanwhile) {
    test::ScriptedPeer peer;
    // The reply offers only a default CDN avatar, which must not override a real one.
    peer.reply("POST", kProfile, 200, R"({"ok":true,"avatar_url":"https://cdn.discordapp.com/embed/avatars/2.png"})");
    ASSERT_TRUE(peer.start());
    store_link({{"device_id", kId}, {"device_secret", kSecret}, {"user_id", "7"}});
    const std::string real = "https://img.example/real.png";
    test::SaveAtFirstRead filling(
        [&] { EXPECT_TRUE(compare_and_save_link(json::object(), {{"avatar_url", real}}, link_generation()).ok()); });
    refresh_profile(sender(), "7", peer.base(), kId, kSecret, "");
    filling.join();
    ASSERT_TRUE(filling.started());
    EXPECT_EQ(drain(), std::vector<JobMsg>{profile_done()});
    EXPECT_EQ(link_file().value("avatar_url", ""), real);
}

TEST_F(ProfileTest, AvatarRules) {
    test::ScriptedPeer peer;
    const std::string old_real = "https://img.example/old.png";
    const std::string cdn_default = "https://cdn.discordapp.com/embed/avatars/2.png";
    const struct Case {
        std::string name;
        std::string reply;
        std::string stored_avatar;
        std::string current_avatar;
        std::string user_id;  // given to the job and stored
        std::string avatar_after;
        std::string user_id_after;
    } cases[] = {
        {"real-replaces-real", R"({"ok":true,"avatar_url":"https://img.example/new.png"})", old_real, old_real, "7",
         "https://img.example/new.png", "7"},
        {"default-keeps-real", R"({"ok":true,"avatar_url":")" + cdn_default + R"("})", old_real, old_real, "7",
         old_real, "7"},
        {"default-over-nothing", R"({"ok":true,"avatar_url":")" + cdn_default + R"("})", "", "", "7", cdn_default,
         "7"},
        {"current-real-kept", R"({"ok":true})", "", "https://img.example/cur.png", "7",
         "https://img.example/cur.png", "7"},
        {"user-default", R"({"ok":true,"user_id":"4194304"})", "", "", "7",
         "https://cdn.discordapp.com/embed/avatars/1.png", "4194304"},
        {"ok-as-text", R"({"ok":"true","avatar_url":"https://img.example/new.png","user_id":"9"})", old_real,
         old_real, "7", old_real, "7"},
    };
    for (const Case& c : cases) peer.reply("POST", "/" + c.name + kProfile, 200, c.reply);
    ASSERT_TRUE(peer.start());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case stores its own link first, so earlier cases leave nothing behind.
        store_link({{"device_id", kId}, {"device_secret", kSecret}, {"user_id", c.user_id},
                    {"avatar_url", c.stored_avatar}, {"username", "Ann"}});
        refresh_profile(sender(), c.user_id, peer.base() + "/" + c.name, kId, kSecret, c.current_avatar);
        EXPECT_EQ(drain(), std::vector<JobMsg>{profile_done()});
        const json stored = link_file();
        EXPECT_EQ(stored.value("avatar_url", ""), c.avatar_after);
        EXPECT_EQ(stored.value("user_id", ""), c.user_id_after);
        EXPECT_EQ(stored.value("username", ""), "Ann") << "an empty reply name changes nothing";
    }
    // The user-default case logs that it holds a temporary default until a real avatar arrives.
    EXPECT_TRUE(log_has("profile: temporary Discord default for 4194304 (awaiting real CDN)"));
    const auto req = peer.seen("/real-replaces-real" + kProfile);
    ASSERT_EQ(req.size(), 1u);
    // The profile request sends only the device credentials.
    EXPECT_EQ(req[0].body, R"({"device_id":"device-0001","device_secret":"secret-0123456789"})");
}

TEST_F(ProfileTest, EveryBaseFailingStillSavesWhatIsKnown) {
    test::ScriptedPeer peer;
    // The 500 body carries ok and a name, and both must be ignored.
    peer.reply("POST", kProfile, 500, R"({"ok":true,"username":"never"})");
    ASSERT_TRUE(peer.start());
    const json fields{{"device_id", kId},
                      {"device_secret", kSecret},
                      {"user_id", "7"},
                      {"avatar_url", "https://img.example/me.png"},
                      {"username", "Ann"},
                      {"base", peer.base()}};
    store_link(fields);
    // Removing the export shows below that the refresh still saved.
    fs::remove(service_dir() / "device.json");

    refresh_profile(sender(), "7", peer.base(), kId, kSecret, "https://img.example/me.png");

    EXPECT_EQ(drain(), std::vector<JobMsg>{profile_done()});
    json stored = link_file();
    // device_secret is left out of the comparison on both sides; every other field must come back
    // exactly as stored.
    stored.erase("device_secret");
    json expected = fields;
    expected.erase("device_secret");
    EXPECT_EQ(stored, expected) << "saved again unchanged";
    EXPECT_TRUE(fs::exists(service_dir() / "device.json")) << "the save ran (with its export)";
    // The only base was tried exactly once.
    EXPECT_EQ(peer.seen(kProfile).size(), 1u);
}

TEST_F(ProfileTest, RefusedOrEmptyBaseIsSkipped) {
    test::ScriptedPeer peer;
    peer.reply("POST", kProfile, 200, R"({"ok":true,"username":"never"})");
    ASSERT_TRUE(peer.start());
    store_link({{"device_id", kId}, {"device_secret", kSecret}, {"username", "Ann"}});

    // A refused plain-http base and an empty base are skipped without a request, yet the job still
    // reports done.
    for (const std::string base : {"http://svc.example", ""}) {
        refresh_profile(sender(), "", base, kId, kSecret, "");
        EXPECT_EQ(drain(), std::vector<JobMsg>{profile_done()});
    }
    EXPECT_EQ(link_file().value("username", ""), "Ann");
    EXPECT_TRUE(peer.seen().empty());
}

TEST_F(ProfileTest, EnrichmentCompletesTheLinkFromTheFirstAcceptingBase) {
    test::ScriptedPeer peer;
    peer.reply("POST", "/first" + kProfile, 403, R"({"ok":false})");
    peer.reply("POST", "/link" + kProfile, 200, R"({"ok":true,"username":"Cy","user_id":"25165824"})");
    ASSERT_TRUE(peer.start());
    // The stored base has trailing slashes, and the one passed in has spaces and a slash. The
    // log's "/link" shows both are trimmed before use.
    store_link({{"device_id", kId}, {"device_secret", kSecret}, {"base", peer.base() + "/link//"}});

    // The first base refuses with 403, so the enrichment falls back to the stored base, which
    // accepts.
    enrich_profile(" " + peer.base() + "/first/ ", link_generation());

    const json stored = link_file();
    EXPECT_EQ(stored.value("username", ""), "Cy");
    EXPECT_EQ(stored.value("user_id", ""), "25165824");
    // No avatar came back, so a default one derived from the reply's user_id is stored.
    EXPECT_EQ(stored.value("avatar_url", ""), "https://cdn.discordapp.com/embed/avatars/0.png");
    EXPECT_TRUE(log_has("profile enrich ok via " + peer.base() + "/link"));
    EXPECT_EQ(peer.seen("/first" + kProfile).size(), 1u);

    // After an unlink the enrichment writes nothing back.
    store_link({{"device_id", kId}, {"device_secret", kSecret}, {"base", peer.base() + "/link"}});
    // A generation taken before it advances makes this enrichment stale, so it must write nothing.
    const std::uint64_t before = link_generation();
    advance_link_generation();
    enrich_profile(peer.base() + "/link", before);
    EXPECT_FALSE(link_file().contains("username"));
}

TEST_F(ProfileTest, AvatarDownloadBoundsAndHeaders) {
    test::ScriptedPeer peer;
    for (std::size_t size : {31u, 32u, 4000000u, 4000001u}) {
        // Sizes around both bounds: 31 is refused, 32 and 4,000,000 are accepted, and 4,000,001 is
        // refused. The accepted range is therefore 32 to 4,000,000 bytes inclusive.
        peer.reply("GET", "/a/" + std::to_string(size), 200, std::string(size, 'x'), "image/png");
    }
    // Declares 5000 bytes and drops after a short start, so a partial image is rejected rather
    // than kept.
    peer.cut_off("GET", "/cut", "\x89PNG partial image data that stops here", 5000);
    ASSERT_TRUE(peer.start());
    const std::string base = peer.base();

    const struct {
        std::string url;
        std::optional<std::size_t> bytes;
    } cases[] = {
        {base + "/a/31", std::nullopt},
        {base + "/a/32", 32},
        {base + "/a/4000000", 4000000},
        {base + "/a/4000001", std::nullopt},
        {base + "/cut", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"ftp://127.0.0.1/a/32", std::nullopt},
        {test::closed_loopback_base() + "/a.png", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        fetch_avatar(sender(), c.url);
        const auto msgs = drain();
        ASSERT_EQ(msgs.size(), 1u);
        const auto* got = std::get_if<AvatarFetched>(&msgs[0]);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->url, c.url);
        ASSERT_EQ(got->download.has_value(), c.bytes.has_value());
        if (c.bytes) {
            // Accepted bodies are all 'x', so they carry a byte count but no decoded image.
            EXPECT_EQ(got->download->byte_count, *c.bytes);
            EXPECT_FALSE(got->download->image) << "not an image";
        }
    }
    const auto req = peer.seen("/a/32");
    ASSERT_EQ(req.size(), 1u);
    // Headers are checked on one accepted download.
    EXPECT_EQ(test::header_of(req[0], "User-Agent"), "VornaLink-Host/0.5.63 (avatar)");
    EXPECT_EQ(test::header_of(req[0], "Accept"), "image/png,image/jpeg,image/webp,image/*;q=0.8");
}

TEST_F(ProfileTest, AvatarNotFoundIsLoggedWithTheUrlCut) {
    test::ScriptedPeer peer;
    ASSERT_TRUE(peer.start());
    // 200 q's push the URL well past the 120 characters that the log keeps.
    const std::string url = peer.base() + "/missing/" + std::string(200, 'q') + ".png";
    fetch_avatar(sender(), url);
    // A 404 sends the URL with no download.
    const JobMsg failed = AvatarFetched{url, std::nullopt, {}};
    EXPECT_EQ(drain(), std::vector<JobMsg>{failed});
    EXPECT_TRUE(log_has("avatar fetch HTTP 404 Not Found for " + url.substr(0, 120)));
}

TEST_F(ProfileTest, DevelopmentServiceAvatarDownloads) {
    const test::LinkedDevice d = pair_device("Ann");
    fetch_avatar(sender(), d.avatar_url);
    const auto msgs = drain();
    ASSERT_EQ(msgs.size(), 1u);
    const auto& got = std::get<AvatarFetched>(msgs[0]);
    ASSERT_TRUE(got.download.has_value());
    ASSERT_TRUE(got.download->image) << "the development service's avatar decodes";
    EXPECT_TRUE(got.download->image->valid());
    // The service's avatar is fitted to at most 128 pixels on its longer side.
    EXPECT_LE(std::max(got.download->image->width, got.download->image->height), 128);
}

// The job decodes what it downloaded and sends the image fitted into
// 128 × 128, or no image: hostile bodies go no further than its thread.
TEST_F(ProfileTest, AvatarDownloadIsDecodedOnTheJobsThread) {
    const struct {
        const char* path;
        std::string body;
        std::optional<std::pair<int, int>> image;
    } cases[] = {
        {"/wide.png", test::png_of(test::solid(512, 256, 30, 60, 90)), std::pair{128, 64}},
        {"/small.gif", test::gif_of(40, 30, false, -1), std::pair{40, 30}},
        {"/bomb.png", test::png_bomb(256), std::nullopt},
        {"/huffman.jpg", test::jpeg_oversized_huffman(), std::nullopt},
        {"/tga", test::tga_body(), std::nullopt},
    };
    test::ScriptedPeer peer;
    // Every body is served as image/png; the GIF still decodes, so the declared type does not pick
    // the decoder.
    for (const auto& c : cases) peer.reply("GET", c.path, 200, c.body, "image/png");
    ASSERT_TRUE(peer.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fetch_avatar(sender(), peer.base() + c.path);
        const auto msgs = drain();
        ASSERT_EQ(msgs.size(), 1u);
        const auto& got = std::get<AvatarFetched>(msgs[0]);
        ASSERT_TRUE(got.download);
        // byte_count is the full body even when decoding fails.
        EXPECT_EQ(got.download->byte_count, c.body.size());
        ASSERT_EQ(got.download->image.has_value(), c.image.has_value());
        if (c.image) {
            EXPECT_EQ(std::pair(got.download->image->width, got.download->image->height), *c.image);
        }
    }
}

}  // namespace
}  // namespace vorna
