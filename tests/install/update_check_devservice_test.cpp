// The version check against the development service, which publishes the
// real SHA-256 of the files it serves.
#include <gtest/gtest.h>

#include "devservice/dev_service.h"
#include "install/update_check.h"
#include "platform/system.h"
#include "service/service_fixture.h"
#include "store/paths.h"

namespace vorna {
namespace {

// Each check() call starts a fresh development service, so one test can vary the published host
// file and version between calls.
class UpdateCheckDevService : public test::ServiceTest {
protected:
    UpdateCheckDevService() {
        // The served streamer's bytes equal the local copy Outcomes writes first, so its digest
        // matches until that copy is rewritten.
        test::write_file(root() / "served" / "VornaAgent.exe", "streamer build 1");
        test::write_file(root() / "served" / "Other.exe", "another host build");
    }

    // Starts a service publishing these files and version, and checks against it.
    CheckResult check(const fs::path& host_file, const std::string& version) {
        DevServiceOptions options;
        options.host_file = host_file;
        options.agent_file = root() / "served" / "VornaAgent.exe";
        options.version = version;
        // The service is local to this call and ends with it, which is why the check after the
        // last call finds nothing to reach.
        DevService service(options);
        auto port = service.start();
        EXPECT_TRUE(port) << (port ? "" : port.error());
        base_ = service.base_url();
        return check_for_update(base_, false);
    }

    std::string base_;
};

TEST_F(UpdateCheckDevService, Outcomes) {
    // Publishing the running program itself as the host file makes the published host digest equal
    // this program's own.
    const fs::path own = *current_exe_path();
    test::write_file(data_dir() / "VornaAgent.exe", "streamer build 1");

    CheckResult r = check(own, "0.5.63");
    EXPECT_TRUE(r.check_passed) << r.text;
    EXPECT_FALSE(r.outdated) << r.text;
    EXPECT_EQ(r.title, "Up to date");
    EXPECT_EQ(r.base, base_);
    EXPECT_EQ(r.text.find("streamer will refresh"), std::string::npos) << r.text;

    r = check(root() / "served" / "Other.exe", "0.5.63");
    EXPECT_TRUE(r.outdated) << r.text;
    EXPECT_NE(r.text.find("server has a different VornaLink build"), std::string::npos) << r.text;

    // With no host file the published version decides, and 0.5.64 is newer than this app's 0.5.63.
    r = check({}, "0.5.64");
    EXPECT_TRUE(r.outdated) << r.text;
    EXPECT_NE(r.text.find("server v0.5.64"), std::string::npos) << r.text;

    // The local streamer now differs from the served one, so the result is still not outdated and
    // only gains a note that it will refresh.
    test::write_file(data_dir() / "VornaAgent.exe", "streamer build 0");
    r = check(own, "0.5.63");
    EXPECT_FALSE(r.outdated) << r.text;
    EXPECT_NE(r.text.find("streamer will refresh when you host"), std::string::npos) << r.text;

    // The service is gone again: unreachable.
    r = check_for_update(base_, false);
    EXPECT_FALSE(r.check_passed);
    EXPECT_EQ(r.title, "Could not check for updates");
}

}  // namespace
}  // namespace vorna
