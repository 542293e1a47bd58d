// The input helper's token file, input_helper.token. The window program reads
// it to ask the helper to quit, and the development input helper reads it to
// check the hello; both take this one reader, so they always agree on which
// file counts and on the token it holds.
//
// Any thread; nothing is kept between calls (the file is read anew each time).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorna {

// The token of one file: its whole content when that reads without error and
// is UTF-8, trimmed of Unicode white space at both ends, when the rest is at
// least 8 bytes long. Nothing otherwise (the file does not count).
std::optional<std::string> read_input_helper_token(const std::filesystem::path& file);

// The token of the input helper: the first input_helper.token that counts,
// looked for in the data folder, then %LOCALAPPDATA%\QuorvexVornaLink,
// \QuorvexTarko and \Quorvex\VornaLink (those three only while LOCALAPPDATA
// is usable).
std::optional<std::string> find_input_helper_token();

}  // namespace vorna
