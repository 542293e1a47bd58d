// setup.ok, suppress_auto_host.flag and tarko_agent_empty_stop.flag.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "store/markers.h"
#include "store/paths.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class Markers : public test::IsolatedEnv {
protected:
    fs::path data() const { return data_dir(); }
};

TEST_F(Markers, PathsLieDirectlyInTheDataFolder) {
    EXPECT_EQ(setup_marker_path(), data() / "setup.ok");
    EXPECT_EQ(shortcuts_marker_path(), data() / "shortcuts.ok");
    EXPECT_EQ(suppress_flag_path(), data() / "suppress_auto_host.flag");
    EXPECT_EQ(empty_stop_flag_path(), data() / "tarko_agent_empty_stop.flag");
}

TEST_F(Markers, FirstRunWithDesktopOnlyWritesFourLinesAndRemovesShortcutsOk) {
    write_file(shortcuts_marker_path(), "");
    write_setup_marker(true, false, "");
    EXPECT_EQ(read_file(setup_marker_path()), "v0.5.63\ninstall_appdata=true\ndesktop=true\nstart_menu=false\n");
    EXPECT_FALSE(fs::exists(shortcuts_marker_path()));
}

TEST_F(Markers, SetupMarkerCreatesTheDataFolder) {
    ASSERT_FALSE(fs::exists(data()));
    write_setup_marker(false, true, "");
    EXPECT_EQ(read_file(setup_marker_path()), "v0.5.63\ninstall_appdata=true\ndesktop=false\nstart_menu=true\n");
}

TEST_F(Markers, HealedMarkerHasFiveLinesEndingWithTheHealLine) {
    write_setup_marker(false, false, HEAL_ALREADY_LINKED);
    EXPECT_EQ(read_file(setup_marker_path()),
              "v0.5.63\ninstall_appdata=true\ndesktop=false\nstart_menu=false\nhealed=already_linked\n");
}

TEST_F(Markers, SetupMarkerReplacesEarlierContent) {
    write_file(setup_marker_path(), std::string(500, 'x'));
    write_setup_marker(true, true, HEAL_EXISTING_INSTALL);
    EXPECT_EQ(read_file(setup_marker_path()),
              "v0.5.63\ninstall_appdata=true\ndesktop=true\nstart_menu=true\nhealed=existing_install\n");
}

TEST_F(Markers, SetupMarkerTextTable) {
    struct Case {
        bool desktop, start_menu;
        std::string_view heal;
        const char* want;
    } cases[] = {
        {false, false, "", "v0.5.63\ninstall_appdata=true\ndesktop=false\nstart_menu=false\n"},
        {true, true, "", "v0.5.63\ninstall_appdata=true\ndesktop=true\nstart_menu=true\n"},
        {false, false, HEAL_RUNNING_FROM_INSTALL,
         "v0.5.63\ninstall_appdata=true\ndesktop=false\nstart_menu=false\nhealed=running_from_install\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setup_marker_text(c.desktop, c.start_menu, c.heal), c.want);
    }
}

TEST_F(Markers, SetupMarkerIgnoresAnUnwritableDataFolder) {
    // The data folder's place is taken by a file: nothing can be written,
    // and the writer still returns quietly.
    write_file(data(), "in the way");
    write_setup_marker(true, false, "");
    EXPECT_EQ(read_file(data()), "in the way");
}

TEST_F(Markers, SuppressFlagHoldsOnlyTheAfterUpdateLine) {
    write_file(suppress_flag_path(), "an older and much longer content\nwith two lines\n");
    write_suppress_auto_host();
    EXPECT_EQ(read_file(suppress_flag_path()), "after-update v0.5.63\n");
}

TEST_F(Markers, SuppressFlagCreatesTheDataFolder) {
    ASSERT_FALSE(fs::exists(data()));
    write_suppress_auto_host();
    EXPECT_EQ(read_file(suppress_flag_path()), "after-update v0.5.63\n");
}

std::uint64_t stamp_ms(const std::string& record) {
    std::smatch m;
    static const std::regex re(R"(unix=(\d+)\.(\d{3})\n$)");
    if (!std::regex_search(record, m, re)) return 0;
    return std::stoull(m[1]) * 1000 + std::stoull(m[2]);
}

TEST_F(Markers, TwoGuiExitsInARowLeaveOneRecordWithTheLaterStamp) {
    fs::create_directories(data());
    write_empty_stop_flag(STOP_GUI_EXIT);
    const std::string first = read_file(empty_stop_flag_path());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    write_empty_stop_flag(STOP_GUI_EXIT);
    const std::string second = read_file(empty_stop_flag_path());

    static const std::regex one_record(R"(gui-exit v0\.5\.63 unix=\d+\.\d{3}\n)");
    EXPECT_TRUE(std::regex_match(first, one_record)) << first;
    EXPECT_TRUE(std::regex_match(second, one_record)) << second;
    EXPECT_GT(stamp_ms(second), stamp_ms(first));
}

TEST_F(Markers, EmptyStopRecordsForEachEvent) {
    fs::create_directories(data());
    for (auto event : {STOP_END_SESSION, STOP_UNINSTALL, STOP_GUI_EXIT}) {
        write_empty_stop_flag(event);
        const std::regex want(std::string(event) + R"( v0\.5\.63 unix=\d+\.\d{3}\n)");
        const std::string got = read_file(empty_stop_flag_path());
        EXPECT_TRUE(std::regex_match(got, want)) << got;
    }
}

TEST_F(Markers, EmptyStopReplacesTheStreamersLongerRecord) {
    write_file(empty_stop_flag_path(), "no-viewers v9.9.9 unix=1700000000.123 and some more text\n");
    write_empty_stop_flag(STOP_UNINSTALL);
    const std::string got = read_file(empty_stop_flag_path());
    EXPECT_EQ(got.rfind("uninstall v0.5.63 unix=", 0), 0u) << got;
    EXPECT_EQ(got.find("no-viewers"), std::string::npos) << got;
    EXPECT_EQ(got.back(), '\n');
}

TEST_F(Markers, EmptyStopDoesNotCreateTheDataFolder) {
    ASSERT_FALSE(fs::exists(data()));
    write_empty_stop_flag(STOP_GUI_EXIT);
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(Markers, EmptyStopRecordFormat) {
    EXPECT_EQ(empty_stop_record("gui-exit", "unix=1700000000.042"), "gui-exit v0.5.63 unix=1700000000.042\n");
    EXPECT_EQ(empty_stop_record("end-session", "unix=?"), "end-session v0.5.63 unix=?\n");
}

}  // namespace
}  // namespace vorna
