// A modal information message for the user, with no owner window.
//
// Windows: MessageBoxW with the information icon and an OK button; it
// returns when the user closes the box. POSIX: the caption and the text go
// to the standard error stream, and where a display and the X dialog tool
// (xmessage) are there, the same caption and text show in a dialog with an
// OK button, waited for. VORNA_NO_DIALOG=1 leaves the dialog out (tests
// cannot click it).
//
// Threads: any; in practice the main thread before the window opens.
#pragma once

#include <string_view>

namespace vorna {

void show_info_message(std::string_view caption, std::string_view text);

}  // namespace vorna
