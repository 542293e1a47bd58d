// VornaInputHelper.exe, the development input helper. It injects no input;
// it keeps the control channel the window program uses to stop it:
//   - listens on 127.0.0.1:27183 only, and exits non-zero with a message when
//     that port cannot be bound;
//   - every message is one line of JSON; every message gets one line back;
//   - {"t":"hello","token":"..."} with the token of input_helper.token is
//     answered {"ok":true}; any other hello gets an error line without "ok";
//   - {"t":"quit"} on a connection whose hello was accepted is answered with
//     one line, then the helper ends. A quit without that hello is refused,
//     so only a holder of the token can end a helper running elevated.
// The token is read anew for every hello, so a rewritten token file counts
// at once, by the window program's own reader (procs/helper_token), so both
// sides agree on the file and on its trimming. Tokens are never printed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/net.h"
#include "platform/utf8.h"
#include "procs/helper_token.h"

namespace {

constexpr std::uint16_t kControlPort = 27183;
constexpr std::size_t kMaxLine = 16 * 1024;
constexpr int kMaxConnections = 16;
constexpr std::uint32_t kIdleMs = 30000;  // a silent client is dropped after this
constexpr std::uint32_t kWriteMs = 5000;

std::atomic<int> g_connections{0};

void note(const std::string& message) {
    std::fprintf(stderr, "VornaInputHelper: %s\n", message.c_str());
    std::fflush(stderr);
}

// Compares without stopping at the first difference.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct Reply {
    std::string line;   // without the line feed
    bool quit = false;  // end the helper once the line is sent
};

Reply handle(std::string_view line, bool& accepted) {
    const nlohmann::json msg = nlohmann::json::parse(line, nullptr, false);
    if (!msg.is_object() || !msg.contains("t") || !msg["t"].is_string()) {
        return {R"({"error":"bad message"})"};
    }
    const std::string t = msg["t"].get<std::string>();
    if (t == "hello") {
        accepted = false;
        const auto expected = vorna::find_input_helper_token();
        if (!expected) {
            note("hello refused: no token file");
            return {R"({"error":"no token"})"};
        }
        const auto it = msg.find("token");
        if (it == msg.end() || !it->is_string() || !same_secret(it->get<std::string>(), *expected)) {
            note("hello refused: wrong token");
            return {R"({"error":"denied"})"};
        }
        accepted = true;
        note("hello accepted");
        return {R"({"ok":true})"};
    }
    if (t == "quit") {
        if (!accepted) {
            note("quit refused: no accepted hello");
            return {R"({"error":"hello first"})"};
        }
        return {R"({"ok":true,"t":"bye"})", true};
    }
    return {R"({"error":"unknown message"})"};
}

void serve(vorna::TcpStream stream) {
    (void)stream.set_no_delay();
    (void)stream.set_timeouts(kIdleMs, kWriteMs);
    bool accepted = false;
    std::string pending;
    char buf[4096];
    for (;;) {
        const std::size_t lf = pending.find('\n');
        if (lf == std::string::npos) {
            if (pending.size() > kMaxLine) {
                (void)stream.write_all("{\"error\":\"line too long\"}\n");
                return;
            }
            auto n = stream.read_some(buf, sizeof buf);
            if (!n || *n == 0) return;
            pending.append(buf, *n);
            continue;
        }
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (vorna::trim_white_space(line).empty()) continue;

        const Reply reply = handle(line, accepted);
        const auto sent = stream.write_all(reply.line + "\n");
        if (reply.quit) {
            // The reply is on its way; close gracefully before the process goes.
            stream.close();
            note(sent ? "quit requested; exiting" : "quit requested; reply not sent; exiting");
            std::fflush(nullptr);
            std::_Exit(0);
        }
        if (!sent) return;
    }
}

}  // namespace

int main() {
    auto listener = vorna::tcp_listen_loopback(kControlPort);
    if (!listener) {
        note("cannot listen on 127.0.0.1:" + std::to_string(kControlPort) + ": " + listener.error());
        return 1;
    }
    note("listening on 127.0.0.1:" + std::to_string(kControlPort));

    for (;;) {
        auto stream = listener->accept(0);
        if (!stream) {
            note("accept failed: " + stream.error());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (g_connections.load() >= kMaxConnections) {
            (void)stream->write_all("{\"error\":\"busy\"}\n");
            continue;
        }
        g_connections.fetch_add(1);
        try {
            std::thread([s = std::move(stream.value())]() mutable {
                serve(std::move(s));
                g_connections.fetch_sub(1);
            }).detach();
        } catch (const std::exception& e) {
            g_connections.fetch_sub(1);
            note(std::string("cannot serve a connection: ") + e.what());
        }
    }
}
