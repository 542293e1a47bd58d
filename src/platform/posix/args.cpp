// POSIX command-line arguments: argv as the system gave it.
#include "platform/args.h"

namespace vorna {

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

}  // namespace vorna
