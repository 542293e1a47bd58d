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
    StoredLinkCache cache;
    ASSERT_TRUE(cache.load());
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.loads(), 2u) << "two writes in one tick of the file clock would look alike";
    age();
    ASSERT_TRUE(cache.load());
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.loads(), 3u);
    cache.invalidate();
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.loads(), 4u);
}

}  // namespace
}  // namespace vorna
