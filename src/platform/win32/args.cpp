// Win32 command-line arguments: the wide command line split by
// CommandLineToArgvW and converted to UTF-8; the narrow argv would have gone
// through the ANSI code page.
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/wide.h"

#include "platform/args.h"

namespace vorna {

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
        return out;
    }
    for (int i = 1; i < count; ++i) out.push_back(win::narrow(wide[i]));
    LocalFree(wide);
    return out;
}

}  // namespace vorna
