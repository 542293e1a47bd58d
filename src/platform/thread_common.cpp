// The part of a thread's start that is the same on every platform.
#include <cstdio>
#include <exception>

#include "platform/thread.h"

namespace vorna::detail {

void run_thread_body(const std::string& name, std::function<void()>& body) {
    const char* shown = name.empty() ? "<unnamed>" : name.c_str();
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread '%s' ended by an exception: %s\n", shown, e.what());
    } catch (...) {
        std::fprintf(stderr, "thread '%s' ended by an unknown exception\n", shown);
    }
}

}  // namespace vorna::detail
