// File hashing and whole-file writes shared by the markers, the unpacking of
// the embedded executables, the update check and the update worker.
// Any thread may call these; nothing here keeps state between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorna {

// "<name>.tmp-<16 hex digits>" beside the target: this process's identifier
// in 8 digits, then 8 random ones, so that two processes (or threads) writing
// the same file never share one and a later save can tell whose it is.
std::filesystem::path unique_temp_path(const std::filesystem::path& target);

// Removes the temporary files of unique_temp_path beside a file that saves
// cut short left behind (a crash between writing and renaming):
// "<name>.tmp-<16 hex digits>", unless this process is writing it (its own
// identifier in the name: another thread's save may be under way). Only
// regular files go; errors are ignored. The saves call it before they write.
void remove_stale_temp_files(const std::filesystem::path& path);

// For a file that is being deleted: remove_stale_temp_files, and also the
// fixed temporary names "<name>.tmp" and "<stem>.tmp" (host.json.tmp,
// device.tmp beside device.json). The unlink and the uninstall call it for
// every file they delete, as such siblings can hold a whole record with its
// sealed secret.
void remove_temp_siblings(const std::filesystem::path& path);

// SHA-256 of the file's whole content as 64 lower-case hexadecimal digits.
// The file is read into memory in one piece; any read error (missing, a
// folder, unreadable, locked) gives nothing.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

// Writes `bytes` to `path` unless the file already holds exactly these bytes.
// true: the file was written; false: it already held them (read and hashed
// only, never rewritten, modification time untouched). The new content goes
// to a temporary file beside the target, which is then renamed over it, so a
// failed or interrupted write never leaves a half-written file; the
// temporary file is removed when the write or the rename fails. An existing
// target's permissions are carried over to the new file.
// Errors: "mkdir {error}" when the parent folders cannot be created,
// "write {path}: {error}" when writing or renaming fails.
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` as the whole content of `path` (created when missing,
// truncated otherwise), in place; the folder is not created.
// Error: "write {path}: {error}".
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// The system's words for the last failed stream operation, given errno as
// the failing call left it (the words for EIO where it left none).
std::string stream_errno_text(int err);

}  // namespace vorna
