// Whole-file hashing and writing, through the standard library's file streams
// (unbuffered, so reads and writes go straight to the system in one call).
#include "store/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

#include "platform/hash.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempMark = ".tmp-";
constexpr char kHex[] = "0123456789abcdef";

bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first 8 digits of this process's temporary names.
std::string own_writer_digits() {
    const std::uint32_t pid = current_process_id();
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(pid >> shift) & 0xF];
    return out;
}

// Removes the stale temporary files of unique_temp_path beside the file and,
// with fixed_names, "<name>.tmp" and "<stem>.tmp" too. Regular files only;
// every error is ignored.
void remove_temp_files_beside(const fs::path& path, bool fixed_names) {
    const std::string name = path_utf8_lenient(path.filename());
    if (name.empty()) return;
    const std::string stem = path_utf8_lenient(path.stem());
    const fs::path parent = path.parent_path();
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    const std::string own = own_writer_digits();

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string entry = path_utf8_lenient(it->path().filename());
        bool stale = fixed_names && (entry == name + ".tmp" || (!stem.empty() && entry == stem + ".tmp"));
        if (!stale && entry.size() == name.size() + kTempMark.size() + 16 && entry.starts_with(name) &&
            std::string_view(entry).substr(name.size(), kTempMark.size()) == kTempMark) {
            const std::string_view digits = std::string_view(entry).substr(name.size() + kTempMark.size());
            stale = all_hex(digits) && digits.substr(0, 8) != own;
        }
        if (!stale) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        std::error_code rm_ec;
        fs::remove(it->path(), rm_ec);
    }
}

Error write_error(const fs::path& path, const std::string& why) {
    return make_error("write " + path_utf8_lenient(path) + ": " + why);
}

// Creates or truncates the file and writes the bytes; the system's error
// text on failure.
std::optional<std::string> write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out;
    out.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    out.open(path, std::ios::binary | std::ios::trunc);
    if (!out) return stream_errno_text(errno);
    errno = 0;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return stream_errno_text(errno);
    errno = 0;
    out.close();
    if (out.fail()) return stream_errno_text(errno);
    return std::nullopt;
}

}  // namespace

fs::path unique_temp_path(const fs::path& target) {
    std::random_device rd;
    const std::uint64_t r = (static_cast<std::uint64_t>(current_process_id()) << 32) | rd();
    std::string suffix(kTempMark);
    for (int shift = 60; shift >= 0; shift -= 4) suffix += kHex[(r >> shift) & 0xF];
    fs::path tmp = target;
    tmp += suffix;
    return tmp;
}

void remove_stale_temp_files(const fs::path& path) { remove_temp_files_beside(path, false); }

void remove_temp_siblings(const fs::path& path) { remove_temp_files_beside(path, true); }

std::string stream_errno_text(int err) {
    if (err == 0) err = EIO;
    return std::error_code(err, std::generic_category()).message();
}

std::optional<std::string> sha256_file_hex(const fs::path& path) {
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(path, std::ios::binary);
    if (!in) return std::nullopt;

    std::error_code ec;
    std::uintmax_t hint = fs::file_size(path, ec);
    if (ec) {
        if (fs::is_directory(path, ec)) return std::nullopt;
        hint = 0;  // not a regular file: read to the end in growing steps
    }

    // One spare byte, so that a file of the expected size ends within the
    // first read; a file that grew meanwhile is read on to its end.
    std::size_t cap = static_cast<std::size_t>(hint) + 1;
    auto buf = std::make_unique_for_overwrite<char[]>(cap);
    std::size_t len = 0;
    for (;;) {
        in.read(buf.get() + len, static_cast<std::streamsize>(cap - len));
        len += static_cast<std::size_t>(in.gcount());
        if (in.bad()) return std::nullopt;
        if (len < cap) break;
        const std::size_t bigger = cap < (std::size_t{1} << 16) ? (std::size_t{1} << 16) : cap * 2;
        auto next = std::make_unique_for_overwrite<char[]>(bigger);
        std::copy(buf.get(), buf.get() + len, next.get());
        buf = std::move(next);
        cap = bigger;
    }
    return sha256_hex(std::string_view(buf.get(), len));
}

Result<void> write_whole_file(const fs::path& path, std::string_view bytes) {
    if (auto why = write_bytes(path, bytes)) return write_error(path, *why);
    return {};
}

Result<bool> write_if_changed(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    const bool was_file = !ec && fs::is_regular_file(st);
    if (was_file) {
        // A file of another size cannot hold these bytes; skip hashing it.
        const auto size = fs::file_size(path, ec);
        if (!ec && size == bytes.size()) {
            const auto on_disk = sha256_file_hex(path);
            if (on_disk && *on_disk == sha256_hex(bytes)) return false;
        }
    }

    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return make_error("mkdir " + ec.message());
    }

    // A device or a pipe is written to, never replaced by a file.
    if (!was_file && fs::exists(st) && !fs::is_directory(st)) {
        if (auto why = write_bytes(path, bytes)) return write_error(path, *why);
        return true;
    }

    // Through a link the file it names is replaced, and the link stays.
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        if (auto resolved = fs::canonical(path, ec); !ec) target = resolved;
    }

    remove_stale_temp_files(target);
    const fs::path tmp = unique_temp_path(target);
    if (auto why = write_bytes(tmp, bytes)) {
        fs::remove(tmp, ec);
        return write_error(path, *why);
    }
    if (was_file) {
        // Keep the target's mode (an executable stays executable).
        fs::permissions(tmp, st.permissions(), fs::perm_options::replace, ec);
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        const std::string why = ec.message();
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return write_error(path, why);
    }
    return true;
}

}  // namespace vorna
