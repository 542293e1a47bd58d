// POSIX entry of the child program: arguments arrive as bytes.
#include "child.h"

int main(int argc, char** argv) { return vorna::test::child_main(std::vector<std::string>(argv + 1, argv + argc)); }
