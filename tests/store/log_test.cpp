#include <gtest/gtest.h>

#include "store/log.h"
#include "support/test_env.h"

namespace vorna {
namespace {

TEST(MaskSecrets, MarkersAndValues) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"--claim 12345678", "--claim [redacted]"},
        {"--claim 1234567", "--claim 1234567"},
        {"agent --daemon --base https://h.example --claim abcdefghij SESSION1",
         "agent --daemon --base https://h.example --claim [redacted] SESSION1"},
        {"x?claim=0123456789&next=1", "x?claim=[redacted]&next=1"},
        {R"({"device_secret":"abcdefgh12"})", R"({"device_secret":"[redacted]"})"},
        {R"({"device_secret": "abcdefgh12", "x": 1})", R"({"device_secret": "[redacted]", "x": 1})"},
        {R"({"claim":"short"})", R"({"claim":"short"})"},
        {"--token aaaaaaaa --token bbbbbbbb", "--token [redacted] --token [redacted]"},
        {"--claim=abcdefghijk", "--claim=[redacted]"},
        {"pair_token=abcdefghij", "pair_token=[redacted]"},
        {"agent_token=abcdefgh}", "agent_token=[redacted]}"},
        {"--CLAIM abcdefghij", "--CLAIM abcdefghij"},
        {"--claim ", "--claim "},
        // Values end at Unicode white space, also outside ASCII.
        {"--claim abcdefgh\xC2\xA0tail", "--claim [redacted]\xC2\xA0tail"},
        {"--claim abcdefgh\xE3\x80\x80tail", "--claim [redacted]\xE3\x80\x80tail"},
        {"--claim abcdefg\xC2\xA0tail", "--claim abcdefg\xC2\xA0tail"},
        // Sealed values.
        {"secret dpapi: x", "secret dpapi: x"},
        {"dpapi:QUJDRA==,next", "dpapi:[redacted],next"},
        {"\"dpapi:QUJD\"", "\"dpapi:[redacted]\""},
        {"already dpapi:[redacted] here", "already dpapi:[redacted] here"},
        {R"({"device_secret":"dpapi:QUJDREVGR0hJ"})", R"({"device_secret":"[redacted]"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_secrets(c.in), c.out) << c.in;
    }
}

// A URL in a log line shows no user part, however the line came to hold it:
// the line shows it as every other text of the program does.
TEST(MaskSecrets, UserPartsOfUrls) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"api https://ann:hunter2pw@svc.example/api/x err timed out",
         "api https://***@svc.example/api/x err timed out"},
        {"a \"http://hunter2pw@127.0.0.1:8085\" b", "a \"http://***@127.0.0.1:8085\" b"},
        {"x=https://ann:hun/ter2pw@svc.example y", "x=(unreadable URL) y"},
        {"two https://a:hunter2pw@b.example and ftp://c:hunter2pw@d.example",
         "two https://***@b.example and ftp://***@d.example"},
        // An '@' after the host, or none at all: the URL stays as it is.
        {"avatar fetch HTTP 404 Not Found for https://svc.example/u/@ann/avatar",
         "avatar fetch HTTP 404 Not Found for https://svc.example/u/@ann/avatar"},
        {"api https://svc.example:8x err", "api https://svc.example:8x err"},
        {"mail ann@svc.example, no URL ://", "mail ann@svc.example, no URL ://"},
        // The markers first, then the URL: a claim in its query is masked too.
        {"https://ann:hunter2pw@svc.example/?claim=0123456789&x=1", "https://***@svc.example/?claim=[redacted]&x=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_secrets(c.in), c.out) << c.in;
    }
}

TEST(LogTimestamp, FormatsFiletime) {
    constexpr std::uint64_t epoch = 116444736000000000ULL;
    EXPECT_EQ(log_timestamp_at(epoch - 1), "unix=?");
    EXPECT_EQ(log_timestamp_at(0), "unix=?");
    EXPECT_EQ(log_timestamp_at(epoch), "unix=0.000");
    EXPECT_EQ(log_timestamp_at(epoch + 1700000000ULL * 10000000ULL + 420000ULL + 9999ULL), "unix=1700000000.042");
    EXPECT_EQ(log_timestamp_at(epoch + 999ULL * 10000ULL), "unix=0.999");
    EXPECT_EQ(log_timestamp().rfind("unix=", 0), 0u);
}

TEST(LogSwitch, EnvironmentRule) {
    struct Case {
        const char* value;  // nullptr: unset; "\xFF": not valid Unicode
        bool setting;
        bool on;
    } cases[] = {
        {"1", false, true},   {"true", false, true},  {"TrUe", false, true}, {"0", true, true},
        {"false", false, false}, {"yes", false, false}, {nullptr, false, false}, {nullptr, true, true},
        {"\xFF", false, false}, {" 1", false, false},
    };
    for (const auto& c : cases) {
        test::EnvGuard env;
        if (c.value && std::string_view(c.value) == "\xFF") {
            env.set_not_unicode("TARKO_HOST_GUI_LOG", "");
        } else if (c.value) {
            env.set("TARKO_HOST_GUI_LOG", c.value);
        } else {
            env.unset("TARKO_HOST_GUI_LOG");
        }
        init_gui_log_switch(c.setting);
        EXPECT_EQ(gui_log_on(), c.on) << (c.value ? c.value : "(unset)") << " " << c.setting;
    }
    set_gui_log_enabled(false);
}

TEST(LogLine, WritesMaskedLinesOnlyWhenOn) {
    const auto path = gui_log_path();
    EXPECT_EQ(path.filename(), "vorna_host_gui.log");
    EXPECT_EQ(path.parent_path(), test::test_exe_dir());
    // The process-wide path is gui_log_file, the same object on every call.
    EXPECT_EQ(&gui_log_path(), &gui_log_file);
    EXPECT_EQ(gui_log_file, path);
    std::filesystem::remove(path);

    set_gui_log_enabled(false);
    log_line("nothing --claim abcdefghij");
    EXPECT_FALSE(std::filesystem::exists(path));

    set_gui_log_enabled(true);
    log_line("first --claim abcdefghij");
    log_line("second");
    set_gui_log_enabled(false);
    const std::string text = test::read_file(path);
    std::filesystem::remove(path);

    const auto nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string first = text.substr(0, nl);
    EXPECT_EQ(first.rfind("[unix=", 0), 0u);
    EXPECT_NE(first.find("] first --claim [redacted]"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.substr(nl + 1).find("] second\n"), text.substr(nl + 1).size() - 9);
}

}  // namespace
}  // namespace vorna
