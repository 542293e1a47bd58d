// A small child program for the process suites, the same on every platform:
// the test programs start it to check arguments, streams, exit codes,
// working folders and process ids without a shell.
#pragma once

#include <string>
#include <vector>

namespace vorna::test {

// args: the arguments after the program, UTF-8. Returns the exit code.
int child_main(const std::vector<std::string>& args);

}  // namespace vorna::test
