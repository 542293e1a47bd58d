// Windows entry of the child program: the wide command line as the C runtime
// splits it, in UTF-8; the standard streams carry bytes unchanged.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "child.h"
#include "platform/utf8.h"

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vorna::path_utf8(std::filesystem::path(argv[i])));
    return vorna::test::child_main(args);
}
