// The marker and flag files of the data folder: setup.ok (the install
// marker), shortcuts.ok (only ever removed), suppress_auto_host.flag (stay
// offline after an update) and tarko_agent_empty_stop.flag (why the streamer
// was last stopped). Each write replaces the file's whole content; the
// writers never fail and run on whichever thread calls them, the last writer
// winning. Texts are UTF-8 with "\n" line ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorna {

// data_dir() joined with the file's name; computed afresh on every call.
std::filesystem::path setup_marker_path();     // setup.ok
std::filesystem::path shortcuts_marker_path(); // shortcuts.ok
std::filesystem::path suppress_flag_path();    // suppress_auto_host.flag
std::filesystem::path empty_stop_flag_path();  // tarko_agent_empty_stop.flag

// The heal lines start-up writes when it repairs a missing setup.ok.
inline constexpr std::string_view HEAL_ALREADY_LINKED = "healed=already_linked\n";
inline constexpr std::string_view HEAL_RUNNING_FROM_INSTALL = "healed=running_from_install\n";
inline constexpr std::string_view HEAL_EXISTING_INSTALL = "healed=existing_install\n";

// The event words of the empty-stop record.
inline constexpr std::string_view STOP_GUI_EXIT = "gui-exit";
inline constexpr std::string_view STOP_END_SESSION = "end-session";
inline constexpr std::string_view STOP_UNINSTALL = "uninstall";

// "v0.5.63\ninstall_appdata=true\ndesktop={}\nstart_menu={}\n" followed by
// `heal_line` unchanged (empty, or one line with its line feed).
std::string setup_marker_text(bool desktop, bool start_menu, std::string_view heal_line);

// "{event} v0.5.63 {stamp}\n".
std::string empty_stop_record(std::string_view event, std::string_view stamp);

// Creates the data folder, writes setup.ok and deletes shortcuts.ok.
void write_setup_marker(bool desktop, bool start_menu, std::string_view heal_line);

// Creates the data folder, writes "after-update v0.5.63\n" to
// suppress_auto_host.flag and logs "wrote suppress_auto_host.flag".
void write_suppress_auto_host();

// Writes one record with the current log timestamp as the whole content of
// tarko_agent_empty_stop.flag. The data folder is not created: when it is
// missing nothing is written.
void write_empty_stop_flag(std::string_view event);

}  // namespace vorna
