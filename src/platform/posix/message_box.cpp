// POSIX stand-in for MessageBoxW: standard error, then an xmessage dialog
// when there is a display; no shell and no text of the message on a command
// line that a shell reads (each piece is one argument).
#include <cstdio>
#include <string>

#include "platform/env.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace vorna {

void show_info_message(std::string_view caption, std::string_view text) {
    const std::string line = std::string(caption) + ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);

    if (env_usable("VORNA_NO_DIALOG").value_or("") == "1") return;
    const auto display = env_usable("DISPLAY");
    if (!display || display->empty()) return;
    Command cmd;
    cmd.program = "xmessage";
    cmd.args = {"-center", "-title", std::string(caption), "-buttons", "OK:0", "-default", "OK", std::string(text)};
    cmd.std_in = Stdio::Null;
    cmd.std_out = Stdio::Null;
    cmd.std_err = Stdio::Null;
    // A missing tool is no failure: the message is on standard error already.
    (void)run_to_completion(cmd);
}

}  // namespace vorna
