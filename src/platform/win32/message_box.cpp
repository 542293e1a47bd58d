// Windows message box: MessageBoxW, information icon, OK, no owner.
#include "platform/message_box.h"

#include <string>

#include "platform/win32/wide.h"

namespace vorna {

void show_info_message(std::string_view caption, std::string_view text) {
    const std::wstring wcaption = win::widen(caption);
    const std::wstring wtext = win::widen(text);
    MessageBoxW(nullptr, wtext.c_str(), wcaption.c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace vorna
