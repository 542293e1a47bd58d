// Small helpers every route family of the development service uses: JSON
// and HTML replies, a request's JSON body, random identifiers and session
// codes, the secret compare, JSON field lookup and whole-file reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vorna::devservice {

using json = nlohmann::json;

// Lower-case hex of that many random bytes; ends the program without
// randomness, as a development peer without it cannot hand out credentials.
std::string random_hex(std::size_t bytes);

// Session codes as a person reads them out: no 0/O or 1/I.
std::string random_code();

// Compares two secrets in time that depends on neither content nor length.
bool secrets_equal(const std::string& a, const std::string& b);

std::string html_escape(const std::string& s);

void reply_json(httplib::Response& res, int status, const json& body);

// Refusals carry "ok": false for the callers that look at it (resume, mint
// invite, profile) and "error" for the text they show.
void reply_error(httplib::Response& res, int status, const std::string& text);

// The request's body when it is a JSON object; otherwise none, after the
// reply 400 "bad JSON: expected an object".
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res);

// A page for a person in a browser: the title as its heading, then the body.
void reply_page(httplib::Response& res, int status, const std::string& title, const std::string& body);

// The file's bytes, or none with "read {path}: {reason}" in `error`.
std::optional<std::string> read_file(const std::filesystem::path& p, std::string& error);

// The member `key` of a JSON object when it is a text, else null.
const json* string_key(const json& obj, const char* key);

}  // namespace vorna::devservice
