// The stored link of this PC to an account: host_link.json with the device
// secret sealed for the current user, loaded back with the secret unsealed.
//
// Loads and saves may run on any thread at once. Saves are serialised by one
// process-wide lock (the link file, the device export and the script seeding
// together). Loads read the files under a second, short lock that a save
// takes only while it renames its new file into place, so a load never waits
// for a save's export or access-list runs. The file is
// replaced through a renamed owner-only temporary file, so a reader (also in
// another process) only ever sees a whole file, old or new, and a failed save
// leaves the old file as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace vorna {

// Host of the chat service's avatar CDN; the account header and the avatar
// fetch use the same host to recognise its URLs.
inline constexpr std::string_view AVATAR_CDN_HOST = "cdn.discordapp.com";

// The JSON object of host_link.json. Every key of the file is kept, also keys
// this program does not know and values that are not texts; the object is
// loaded, changed and saved whole. The accessors read a key's text (the empty
// text when the key is missing or holds something else).
struct DeviceLink {
    nlohmann::json fields = nlohmann::json::object();

    DeviceLink() = default;
    // Takes a JSON object as it is; anything else gives an empty link.
    explicit DeviceLink(nlohmann::json object);

    // The key's text, or nothing when it is missing or not a text.
    std::optional<std::string> text(std::string_view key) const;
    std::string text_or_empty(std::string_view key) const { return text(key).value_or(std::string()); }
    void set(std::string_view key, std::string value);
    void erase(std::string_view key);

    std::string device_id() const { return text_or_empty("device_id"); }
    std::string device_secret() const { return text_or_empty("device_secret"); }
    std::string base() const { return text_or_empty("base"); }
    std::string user_id() const { return text_or_empty("user_id"); }
    std::string username() const { return text_or_empty("username"); }
    std::string avatar_url() const { return text_or_empty("avatar_url"); }
    std::string active_code() const { return text_or_empty("active_code"); }
    std::string viewer_url() const { return text_or_empty("viewer_url"); }

    // A device_id text of at least 8 bytes and a device_secret text that is
    // sealed ("dpapi:") or at least 16 bytes long, both as stored.
    bool usable() const;
};

// The candidate files, in search order: %LOCALAPPDATA%\Quorvex\VornaLink\host_link.json
// (only when LOCALAPPDATA is usable), then policy folder\host_link.json. The
// save writes the first of them.
std::vector<std::filesystem::path> link_file_paths();

// The newest usable link file, with account fields (user_id, avatar_url,
// username) filled from older files of the same device, the secret unsealed
// (left sealed when that fails) and a missing avatar filled from the user id.
// A link whose secret was stored in the clear, or whose avatar was filled, is
// saved back by a compare-and-save of every field as read (its result is
// ignored; nothing is saved when the link generation moved or another save
// changed the link while the files were read). Nothing: not linked.
// For start-up and job threads: the save runs the device export and icacls.
std::optional<DeviceLink> load_link_credentials();

// The same link as load_link_credentials answers, but never saved: a secret
// stored in the clear or a filled avatar stays as it is on disk until a
// load_link_credentials saves it. For the window's reads on the main thread
// (the frame, its buttons), which must not run a save.
std::optional<DeviceLink> read_link_credentials();

// "https://" AVATAR_CDN_HOST "/embed/avatars/{index}.png", the index being
// (user id as unsigned 64-bit decimal >> 22) % 6; a user id that is not such
// a number (one leading '+' allowed) counts as 0.
std::string default_avatar_url(std::string_view user_id);

// Exports the credentials for the host service (best effort, logged), seeds
// the host service scripts into the data folder after a successful export,
// then writes host_link.json with the secret sealed in user scope and keys
// sorted, and restricts its access list to the current user. The caller's
// link is not changed. Errors: "CryptProtectData failed", "mkdir {folder}: {error}",
// "write {file}: {error}"; after any of them the previous file is untouched.
Result<void> save_link_and_export(const DeviceLink& link);

// The generation of the stored link: 1 at process start, advanced by the
// local unlink. A job takes the value when it is started (through its
// sender's tag) and saves only while it is unchanged, so a job that finishes
// after an unlink never writes the link or the device export back.
std::uint64_t link_generation();

// Advances the generation under the save lock and returns the new value;
// a save that started before returns first, a later one sees the change.
std::uint64_t advance_link_generation();

// save_link_and_export when `generation` is 0 or still the current one;
// otherwise nothing is written and the error is "link was unlinked — not saved".
Result<void> save_link_and_export_if(const DeviceLink& link, std::uint64_t generation);

// Compare-and-save of the stored link, under the save lock, so that no other
// save lands between its read and its write: reads the link (as
// read_link_credentials does) and, when `generation` is 0 or still the
// current one and every key of `expected` still holds its value there (a
// null value: the key is absent), applies `changes` (a null value removes
// the key) and saves the whole link. Otherwise nothing is written. Both
// arguments are JSON objects; an empty `expected` always matches.
// Errors: "not linked", "link was unlinked — not saved", "link changed — not
// saved", and those of save_link_and_export.
Result<void> compare_and_save_link(const nlohmann::json& expected, const nlohmann::json& changes,
                                   std::uint64_t generation);

// Test seam: steps of the store at which a test may act, to interleave a
// load or a save with another thread's.
enum class LinkStoreStep {
    FilesRead,  // a load has read the link files (and holds no lock of its own)
    SaveWaits,  // a save found the save lock held and is about to wait for it
};
// Called on the thread that reaches a step, while it is set; an empty one
// removes it. Tests only.
void set_link_store_probe(std::function<void(LinkStoreStep)> probe);

}  // namespace vorna
