// devservice: the loopback development service on 127.0.0.1.
//   devservice [--port N] [--host-file PATH] [--agent-file PATH] [--version X]
//              [--state-file PATH]
// Runs until SIGINT or SIGTERM. Logs one line per request (method, path,
// status) on the standard error stream, and the address of each started
// pairing's page and each minted invite's join page on standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "dev_service.h"

namespace {

int usage(int code) {
    (code == 0 ? std::cout : std::cerr)
        << "usage: devservice [--port N] [--host-file PATH] [--agent-file PATH] [--version X]\n"
           "                  [--state-file PATH]\n"
           "  --port N           port on 127.0.0.1 (default 8085; 0 picks a free one)\n"
           "  --host-file PATH   file served as VornaLink.exe (host-download)\n"
           "  --agent-file PATH  file served as VornaAgent.exe (agent-download)\n"
           "  --version X        published version (default 0.5.63)\n"
           "  --state-file PATH  keeps the accounts and devices there between runs\n"
           "                     (default: in memory only)\n";
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    vorna::DevServiceOptions opts;
    opts.port = 8085;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return usage(0);
        if (i + 1 >= argc) {
            std::cerr << "devservice: " << arg << " needs a value\n";
            return usage(2);
        }
        const std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            const long p = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || p < 0 || p > 65535) {
                std::cerr << "devservice: bad port " << value << "\n";
                return 2;
            }
            opts.port = static_cast<int>(p);
        } else if (arg == "--host-file") {
            opts.host_file = value;
        } else if (arg == "--agent-file") {
            opts.agent_file = value;
        } else if (arg == "--version") {
            opts.version = value;
        } else if (arg == "--state-file") {
            opts.state_file = value;
        } else {
            std::cerr << "devservice: unknown option " << arg << "\n";
            return usage(2);
        }
    }
    static std::mutex log_mu;
    opts.log = [](const std::string& line) {
        std::lock_guard lock(log_mu);
        std::cerr << "devservice: " << line << std::endl;
    };
    opts.notice = [](const std::string& line) {
        std::lock_guard lock(log_mu);
        std::cout << "devservice: " << line << std::endl;
    };

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vorna::DevService service(opts);
    auto started = service.start();
    if (!started) {
        std::cerr << "devservice: " << started.error() << "\n";
        return 1;
    }
    std::cerr << "devservice: listening on " << service.base_url() << std::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::cerr << "devservice: stopping" << std::endl;
    service.stop();
    return 0;
}
