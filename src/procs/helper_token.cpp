#include "procs/helper_token.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/utf8.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTokenFile = "input_helper.token";

}  // namespace

std::optional<std::string> read_input_helper_token(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const std::string text = bytes.str();
    if (!is_valid_utf8(text)) return std::nullopt;
    const std::string_view token = trim_white_space(text);
    if (token.size() < 8) return std::nullopt;
    return std::string(token);
}

std::optional<std::string> find_input_helper_token() {
    std::vector<fs::path> places{data_dir() / fs::path(kTokenFile)};
    if (auto local = env_usable("LOCALAPPDATA")) {
        const fs::path root = u8path(*local);
        places.push_back(root / "QuorvexVornaLink" / fs::path(kTokenFile));
        places.push_back(root / "QuorvexTarko" / fs::path(kTokenFile));
        places.push_back(root / "Quorvex" / "VornaLink" / fs::path(kTokenFile));
    }
    for (const fs::path& place : places) {
        if (auto token = read_input_helper_token(place)) return token;
    }
    return std::nullopt;
}

}  // namespace vorna
