// POSIX stop signals: blocked, then taken by sigwait on a thread of their own.
#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

#include "platform/stop_signals.h"

namespace vorna {

void watch_stop_signals(std::function<void()> on_stop) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return;  // the defaults stay
    std::thread([stops, on_stop = std::move(on_stop)] {
        for (;;) {
            int sig = 0;
            if (sigwait(&stops, &sig) != 0) continue;
            if (on_stop) on_stop();
        }
    }).detach();
}

}  // namespace vorna
