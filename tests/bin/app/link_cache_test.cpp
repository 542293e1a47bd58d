#include "bin/app/link_cache.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "store/device_link.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

class LinkCache : public test::WindowTest {
protected:
    fs::path file() const { return data_folder() / "host_link.json"; }
    // Makes the stored file look written a while ago.
    void age() const { fs::last_write_time(file(), fs::file_time_type::clock::now() - std::chrono::seconds(30)); }
};

TEST_F(LinkCache, LoadsOnlyWhenALinkFileChanged) {
    link_pc("Ann");
    age();
    StoredLinkCache cache;
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.load()->username(), "Ann");
    EXPECT_EQ(cache.load()->device_secret(), "secret-0123456789abcdef");
    EXPECT_EQ(cache.loads(), 1u) << "an unchanged, settled file is not read again";

    link_pc("Bob");
    EXPECT_EQ(cache.load()->username(), "Bob");
    EXPECT_EQ(cache.loads(), 2u);

    fs::remove(file());
    EXPECT_FALSE(cache.load().has_value());
    EXPECT_FALSE(cache.load().has_value());
}

TEST_F(LinkCache, AFreshlyWrittenFileIsReadEveryTimeUntilItSettles) {
    link_pc("Ann");
    // The file clock stands at the write until the test moves it, however
    // long the loads take.
    fs::file_time_type now = fs::last_write_time(file());
    StoredLinkCache cache([&] { return now; });
    ASSERT_TRUE(cache.load());
    now += 1s;
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.loads(), 2u) << "two writes in one tick of the file clock would look alike";
    now += 30s;
    ASSERT_TRUE(cache.load());
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.loads(), 3u);
    cache.invalidate();
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.loads(), 4u);
}

// The frame reads through the cache: a link stored in an older form is
// answered as the load would answer it, and left on disk for start-up or a
// job to save.
TEST_F(LinkCache, TheFramesReadNeverSavesALinkStoredInAnOlderForm) {
    test::write_file(file(), R"({"device_id":"device-0001","device_secret":"0123456789abcdef","user_id":"4194304"})");
    age();
    const std::string bytes = test::read_file(file());
    StoredLinkCache cache;
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.load()->device_secret(), "0123456789abcdef");
    EXPECT_EQ(cache.load()->avatar_url(), default_avatar_url("4194304"));
    EXPECT_EQ(test::read_file(file()), bytes);
    EXPECT_FALSE(fs::exists(service_folder() / "device.json")) << "no export";
    EXPECT_FALSE(log_.has("export device.json for host service ok"));
    EXPECT_EQ(cache.loads(), 1u) << "the file stays settled";
}

// A clock set back leaves the file stamped in the future: it settles like an
// old one instead of being read on every frame for ever; one stamped just
// ahead (within the racy window) is still read again.
TEST_F(LinkCache, AFileStampedInTheFutureSettles) {
    link_pc("Ann");
    fs::file_time_type now = fs::last_write_time(file());
    fs::last_write_time(file(), now + std::chrono::hours(1));
    StoredLinkCache cache([&] { return now; });
    ASSERT_TRUE(cache.load());
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.loads(), 1u);

    link_pc("Bob");
    fs::last_write_time(file(), now + 1s);
    EXPECT_EQ(cache.load()->username(), "Bob");
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.loads(), 3u) << "a stamp less than 2 s ahead is not settled yet";
}

}  // namespace
}  // namespace vorna
