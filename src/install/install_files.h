// File operations of the update and the uninstall: a download staged through
// a temporary file while it is hashed, executables replaced by a copy and a
// rename (never truncated in place), and folder trees removed without ever
// following a link out of them.
//
// Any thread; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hash.h"
#include "platform/result.h"
#include "service/http_client.h"

namespace vorna {

// A download on its way to `target`: every byte is hashed as it arrives and
// written to a temporary file beside the target, which commit() renames over
// it, so the target only ever holds a whole file. A write error does not
// stop the download: the bytes are still hashed, so the digest is known, and
// commit() reports the error. Without a target nothing is written at all.
// The temporary file is removed unless it was committed.
class StagedFile final : public DownloadSink {
public:
    explicit StagedFile(std::filesystem::path target = {});
    ~StagedFile() override;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void restart() override;
    bool write(std::string_view bytes) override;

    // SHA-256 of the bytes since the last restart, 64 lower-case hex digits.
    std::string digest_hex() const { return hash_.hex(); }
    std::uint64_t size() const { return size_; }

    // Moves the file into place; the target keeps the owner's execute bit.
    // Errors: "write {path}: {error}" (also a write error met on the way),
    // "rename: {error}".
    Result<void> commit();
    // Drops the temporary file.
    void discard();

private:
    void fail(std::string why);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::unique_ptr<std::ofstream> out_;
    std::unique_ptr<char[]> buffer_;
    std::optional<std::string> error_;
    Sha256 hash_;
    std::uint64_t size_ = 0;
};

// Copies `from` over `to` through a temporary file beside `to` and a rename:
// `to` holds either its old bytes or all the new ones, never a part. An
// existing `to` keeps its permissions; a new one gets the owner's execute
// bit. Errors: "read {from}: {error}", "write {to}: {error}", "rename: {error}".
Result<void> replace_by_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes the bytes as the whole content of the file (created or replaced in
// place; the folder must exist). Error: the system's words alone.
Result<void> write_text_file(const std::filesystem::path& path, std::string_view bytes);

// Removes a file, a link or a folder tree, and never goes through a link: a
// link met anywhere (the path itself too) is removed as a link and what it
// points at stays. Entries for which `spare` is true stay (and so do the
// folders above them). Errors are ignored; whatever cannot go stays.
void remove_tree_no_follow(const std::filesystem::path& path,
                           const std::function<bool(const std::filesystem::path&)>& spare = {});

}  // namespace vorna
