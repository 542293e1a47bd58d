// Marker and flag files in the data folder. Every file-system error is
// dropped here: callers go on whatever happens to these files.
#include "store/markers.h"

#include <system_error>

#include "store/files.h"
#include "store/log.h"
#include "store/paths.h"
#include "store/version.h"

namespace vorna {

namespace fs = std::filesystem;

fs::path setup_marker_path() { return data_dir() / "setup.ok"; }
fs::path shortcuts_marker_path() { return data_dir() / "shortcuts.ok"; }
fs::path suppress_flag_path() { return data_dir() / "suppress_auto_host.flag"; }
fs::path empty_stop_flag_path() { return data_dir() / "tarko_agent_empty_stop.flag"; }

std::string setup_marker_text(bool desktop, bool start_menu, std::string_view heal_line) {
    std::string text = "v";
    text += APP_VERSION;
    text += "\ninstall_appdata=true\ndesktop=";
    text += desktop ? "true" : "false";
    text += "\nstart_menu=";
    text += start_menu ? "true" : "false";
    text += "\n";
    text += heal_line;
    return text;
}

std::string empty_stop_record(std::string_view event, std::string_view stamp) {
    std::string text(event);
    text += " v";
    text += APP_VERSION;
    text += " ";
    text += stamp;
    text += "\n";
    return text;
}

void write_setup_marker(bool desktop, bool start_menu, std::string_view heal_line) {
    const fs::path dir = data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    (void)write_whole_file(dir / "setup.ok", setup_marker_text(desktop, start_menu, heal_line));
    fs::remove(dir / "shortcuts.ok", ec);
}

void write_suppress_auto_host() {
    const fs::path dir = data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string text = "after-update v";
    text += APP_VERSION;
    text += "\n";
    (void)write_whole_file(dir / "suppress_auto_host.flag", text);
    log_line("wrote suppress_auto_host.flag");
}

void write_empty_stop_flag(std::string_view event) {
    const fs::path path = empty_stop_flag_path();
    (void)write_whole_file(path, empty_stop_record(event, log_timestamp()));
}

}  // namespace vorna
