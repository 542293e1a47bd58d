/*
 * Installs files so that a target changes only by a rename. StagedFile passes every chunk it is
 * given to hash_ and counts its size; when it has a target, it also streams the chunks into a
 * unique temporary file beside that target, and commit closes the file, adds owner execute and
 * renames it over the target. The first failure is kept and the temporary file is removed, while
 * later chunks are still hashed. replace_by_copy copies a file the same way and keeps the old
 * target's permissions. remove_tree_no_follow deletes a tree without following links, except for
 * entries a callback spares.
 */
#include "install/install_files.h"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/links.h"
#include "platform/utf8.h"
#include "store/files.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Large writes keep the system calls few while a download streams in.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

std::string write_error(const fs::path& path, const std::string& why) {
    return "write " + path_utf8_lenient(path) + ": " + why;
}

// A new executable is started from its file, so it needs the owner's execute
// bit where the file system keeps one.
void add_owner_exec(const fs::path& p) {
    // The error is dropped, so a file system that cannot set the bit does not fail the install.
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add, ec);
}

}  // namespace

StagedFile::StagedFile(fs::path target) : target_(std::move(target)) {}

StagedFile::~StagedFile() { discard(); }

// The stream is closed before the file is removed. Clearing temp_ makes a second call, such as the
// destructor's after commit or fail, remove nothing.
void StagedFile::discard() {
    out_.reset();
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
        temp_.clear();
    }
}

// Lets the same object take a download again from its first byte. The hash, size and first error
// are reset, but the buffer is kept for reuse.
void StagedFile::restart() {
    discard();
    error_.reset();
    hash_.reset();
    size_ = 0;
}

// Only the first reason is recorded, so a later failure cannot hide the cause.
void StagedFile::fail(std::string why) {
    if (!error_) error_ = write_error(target_, why);
    discard();
}

// The hash and size are updated before any check, so they cover every byte even with no target or
// after a failure. The call always returns true, and write errors surface only at commit.
bool StagedFile::write(std::string_view bytes) {
    hash_.update(bytes);
    size_ += bytes.size();
    if (target_.empty() || error_) return true;  // hashing only

    if (!out_) {
        std::error_code ec;
        if (const fs::path parent = target_.parent_path(); !parent.empty()) {
            fs::create_directories(parent, ec);
            if (ec) {
                fail(ec.message());
                return true;
            }
        }
        temp_ = unique_temp_path(target_);
        // The 1 MiB buffer is made once and survives restart and discard.
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
        out_ = std::make_unique<std::ofstream>();
        out_->rdbuf()->pubsetbuf(buffer_.get(), static_cast<std::streamsize>(kBufferBytes));
        // errno is cleared so stream_errno_text reports this open's cause and not a stale value.
        errno = 0;
        out_->open(temp_, std::ios::binary | std::ios::trunc);
        if (!*out_) {
            fail(stream_errno_text(errno));
            return true;
        }
    }
    errno = 0;
    out_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!*out_) fail(stream_errno_text(errno));
    return true;
}

Result<void> StagedFile::commit() {
    if (target_.empty()) return make_error(write_error(target_, "nothing to write"));
    if (error_) return make_error(*error_);
    // With no chunk written, an empty write opens the temporary file, so commit still creates an
    // empty target.
    if (!out_) {
        (void)write(std::string_view{});  // no byte arrived: an empty file
        if (error_) return make_error(*error_);
    }
    errno = 0;
    out_->close();
    if (out_->fail()) {
        const std::string why = stream_errno_text(errno);
        discard();
        return make_error(write_error(target_, why));
    }
    out_.reset();
    add_owner_exec(temp_);
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) {
        const std::string why = ec.message();
        discard();
        return make_error("rename: " + why);
    }
    // Clearing temp_ keeps the destructor's discard from removing anything after the rename.
    temp_.clear();
    return {};
}

Result<void> replace_by_copy(const fs::path& from, const fs::path& to) {
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    in.open(from, std::ios::binary);
    if (!in) return make_error("read " + path_utf8_lenient(from) + ": " + stream_errno_text(errno));

    std::error_code ec;
    // The old target's status is read before copying, so its permissions can be carried over; a
    // missing or non-regular target gets owner execute instead.
    const fs::file_status old = fs::status(to, ec);
    const bool had_file = !ec && fs::is_regular_file(old);

    const fs::path tmp = unique_temp_path(to);
    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    {
        std::ofstream out;
        out.rdbuf()->pubsetbuf(nullptr, 0);  // whole chunks go straight to the system
        errno = 0;
        out.open(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return make_error(write_error(to, stream_errno_text(errno)));
        for (;;) {
            errno = 0;
            // A short final read sets eof but still returns bytes. For a 2.5 MiB file, the reads
            // give 1, 1 and 0.5 MiB, and the last chunk is written before the loop breaks.
            in.read(buffer.get(), static_cast<std::streamsize>(kBufferBytes));
            const std::streamsize got = in.gcount();
            if (in.bad()) {
                const std::string why = stream_errno_text(errno);
                out.close();
                fs::remove(tmp, ec);
                return make_error("read " + path_utf8_lenient(from) + ": " + why);
            }
            if (got > 0) {
                errno = 0;
                out.write(buffer.get(), got);
                if (!out) {
                    const std::string why = stream_errno_text(errno);
                    out.close();
                    fs::remove(tmp, ec);
                    return make_error(write_error(to, why));
                }
            }
            if (in.eof()) break;
        }
        errno = 0;
        out.close();
        if (out.fail()) {
            const std::string why = stream_errno_text(errno);
            fs::remove(tmp, ec);
            return make_error(write_error(to, why));
        }
    }
    // A failure to set permissions is not reported, and the rename still goes ahead.
    if (had_file) {
        fs::permissions(tmp, old.permissions(), fs::perm_options::replace, ec);
    } else {
        add_owner_exec(tmp);
    }
    ec.clear();
    fs::rename(tmp, to, ec);
    if (ec) {
        const std::string why = ec.message();
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return make_error("rename: " + why);
    }
    return {};
}

// Writes in place with no temporary file, so a failure can leave the path truncated or partly
// written.
Result<void> write_text_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out;
    out.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    out.open(path, std::ios::binary | std::ios::trunc);
    if (!out) return make_error(stream_errno_text(errno));
    errno = 0;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return make_error(stream_errno_text(errno));
    errno = 0;
    out.close();
    if (out.fail()) return make_error(stream_errno_text(errno));
    return {};
}

void remove_tree_no_follow(const fs::path& path, const std::function<bool(const fs::path&)>& spare) {
    // The spare check comes first, so a spared entry and everything under it stay untouched.
    if (spare && spare(path)) return;
    if (is_link(path)) {
        (void)remove_link(path);
        return;
    }
    std::error_code ec;
    // symlink_status describes the entry itself, and a missing path ends the call quietly.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return;
    if (fs::is_directory(st)) {
        std::vector<fs::path> entries;
        // Entries are collected before any removal so that deleting does not disturb the
        // iteration. A listing error stops the collection, but the entries already listed are
        // still removed.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        for (const fs::path& entry : entries) remove_tree_no_follow(entry, spare);
    }
    fs::remove(path, ec);  // a folder that still holds a spared entry stays
}

}  // namespace vorna
