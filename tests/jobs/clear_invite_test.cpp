// The clearing of the stored session code and viewer link against the saves
// of other jobs: it erases only the session the window saw, and a go-live's
// save that comes meanwhile is never undone.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "jobs/invites.h"
#include "platform/utf8.h"
#include "store/device_link.h"
#include "support/link_interleave.h"
#include "support/test_env.h"

namespace vorna {
namespace {

using json = nlohmann::json;

const json kOldSession = {{"device_id", "device-0001"},
                          {"device_secret", "secret-0123456789abcdef"},
                          {"active_code", "OLD111"},
                          {"viewer_url", "https://v.test/?code=OLD111"}};

// The link a go-live saves: its new session and the profile fields.
DeviceLink live_link() {
    DeviceLink link(kOldSession);
    link.set("active_code", "NEW222");
    link.set("viewer_url", "https://v.test/?code=NEW222");
    link.set("username", "Ann");
    link.set("avatar_url", "https://img.test/ann.png");
    return link;
}

class ClearInvite : public test::IsolatedEnv {
protected:
    ClearInvite() {
        env_.set("VORNA_SEAL_USER_DIR", path_utf8(root() / "seal-user"));
        env_.set("VORNA_SEAL_MACHINE_DIR", path_utf8(root() / "seal-machine"));
    }

    static void store(const DeviceLink& link) { ASSERT_TRUE(save_link_and_export(link).ok()); }
    // The session keys as the window read them.
    static json seen() { return session_keys_of(read_link_credentials().value()); }
    static DeviceLink stored() { return read_link_credentials().value(); }
};

TEST_F(ClearInvite, ErasesOnlyTheSessionTheWindowSaw) {
    const struct {
        const char* what;
        std::optional<json> seen;  // none: no comparison (the update worker's own clearing)
        bool erased;
    } cases[] = {
        {"as seen", json{{"active_code", "OLD111"}, {"viewer_url", "https://v.test/?code=OLD111"}}, true},
        {"no comparison", std::nullopt, true},
        {"a new session stored since", json{{"active_code", "NEW222"}, {"viewer_url", "https://v.test/?code=NEW222"}},
         false},
        {"a viewer link stored since", json{{"active_code", "OLD111"}, {"viewer_url", nullptr}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(DeviceLink(kOldSession));
        clear_invite(link_generation(), c.seen);
        const DeviceLink now = stored();
        EXPECT_EQ(now.fields.contains("active_code"), !c.erased);
        EXPECT_EQ(now.fields.contains("viewer_url"), !c.erased);
        EXPECT_EQ(now.device_id(), "device-0001");
    }
}

// The window reads the old session and starts the clearing; Make reachable,
// pressed at once, goes live and saves its new session before the job runs.
TEST_F(ClearInvite, AGoLiveSavedAfterTheWindowsReadIsKept) {
    store(DeviceLink(kOldSession));
    const json old = seen();
    store(live_link());
    clear_invite(link_generation(), old);
    const DeviceLink now = stored();
    EXPECT_EQ(now.active_code(), "NEW222");
    EXPECT_EQ(now.viewer_url(), "https://v.test/?code=NEW222");
    EXPECT_EQ(now.username(), "Ann");
}

// The go-live's save comes while the clearing job has read the link and not
// yet written it: it waits, and is then stored whole.
TEST_F(ClearInvite, AGoLiveSavedWhileTheClearingRunsIsNotUndone) {
    store(DeviceLink(kOldSession));
    const json old = seen();

    test::SaveAtFirstRead go_live([] { EXPECT_TRUE(save_link_and_export(live_link()).ok()); });
    clear_invite(link_generation(), old);
    go_live.join();
    ASSERT_TRUE(go_live.started()) << "the clearing read the link";
    EXPECT_TRUE(go_live.finished());

    const DeviceLink now = stored();
    EXPECT_EQ(now.active_code(), "NEW222");
    EXPECT_EQ(now.viewer_url(), "https://v.test/?code=NEW222");
    EXPECT_EQ(now.username(), "Ann");
    EXPECT_EQ(now.avatar_url(), "https://img.test/ann.png");
}

}  // namespace
}  // namespace vorna
