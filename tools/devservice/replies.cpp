// The development service's reply helpers, random identifiers and file reads.
#include "replies.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/hash.h"
#include "platform/random.h"

namespace vorna::devservice {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (!random_bytes(buf.data(), buf.size())) {
        // A development peer without randomness cannot hand out credentials.
        std::fprintf(stderr, "devservice: no random bytes\n");
        std::abort();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : buf) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

std::string random_code() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char buf[6];
    if (!random_bytes(buf, sizeof buf)) std::abort();
    std::string out;
    for (unsigned char b : buf) out += kAlphabet[b % 32];
    return out;
}

bool secrets_equal(const std::string& a, const std::string& b) {
    const std::string ha = sha256_hex(a);
    const std::string hb = sha256_hex(b);
    unsigned char diff = 0;
    for (std::size_t i = 0; i < ha.size(); ++i) diff |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return diff == 0;
}

std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title><style>body{font-family:sans-serif;background:#14161c;color:#e6e8ee;"
           "max-width:34em;margin:4em auto;padding:0 1em}"
           "button{font-size:1.1em;padding:.5em 1.4em;border-radius:1em;border:0;background:#4c7dff;color:#fff}"
           "input{font-size:1em;padding:.3em}</style></head><body><h1>" +
           html_escape(title) + "</h1>\n" + body + "\n</body></html>\n";
}

}  // namespace

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& text) {
    reply_json(res, status, json{{"ok", false}, {"error", text}});
}

std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        reply_error(res, 400, "bad JSON: expected an object");
        return std::nullopt;
    }
    return body;
}

void reply_page(httplib::Response& res, int status, const std::string& title, const std::string& body) {
    res.status = status;
    res.set_content(page(title, body), "text/html; charset=utf-8");
}

std::optional<std::string> read_file(const std::filesystem::path& p, std::string& error) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        error = "read " + p.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = "read " + p.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return ss.str();
}

const json* string_key(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return &*it;
}

}  // namespace vorna::devservice
