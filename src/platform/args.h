// The command-line arguments of this process as UTF-8 texts.
// POSIX hands them over as they are; Windows rebuilds them from the wide
// command line (CommandLineToArgvW), so a narrow main() still sees every
// character exactly. Call from any thread; keeps no state.
#pragma once

#include <string>
#include <vector>

namespace vorna {

// The arguments after the program name, one text each.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace vorna
