// Modes (first argument):
//   args A...    writes each further argument and a NUL byte to standard output
//   streams      6000000 'e' to standard error, 5000000 'o' to standard output,
//                then 1000000 'E' to standard error
//   exit N       reads standard input to its end, writes "done\n" to standard
//                output and "oops\n" to standard error, ends with code N
//   cwd          writes the current folder (UTF-8) to standard output
//   sleep S      sleeps S seconds
#include "child.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/utf8.h"

namespace vorna::test {
namespace {

void put(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

void put_many(std::FILE* f, char c, std::size_t n) {
    const std::string block(65536, c);
    while (n > 0) {
        const std::size_t k = n < block.size() ? n : block.size();
        std::fwrite(block.data(), 1, k, f);
        n -= k;
    }
    std::fflush(f);
}

}  // namespace

int child_main(const std::vector<std::string>& args) {
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "args") {
        for (std::size_t i = 1; i < args.size(); ++i) {
            put(stdout, args[i]);
            std::fputc('\0', stdout);
        }
        return 0;
    }
    if (mode == "streams") {
        put_many(stderr, 'e', 6000000);
        put_many(stdout, 'o', 5000000);
        put_many(stderr, 'E', 1000000);
        return 0;
    }
    if (mode == "exit" && args.size() == 2) {
        char buf[4096];
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        put(stdout, "done\n");
        put(stderr, "oops\n");
        return std::stoi(args[1]);
    }
    if (mode == "cwd") {
        put(stdout, path_utf8(std::filesystem::current_path()));
        return 0;
    }
    if (mode == "sleep" && args.size() == 2) {
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[1])));
        return 0;
    }
    put(stderr, "unknown mode\n");
    return 2;
}

}  // namespace vorna::test
