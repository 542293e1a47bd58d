// The linked account's name and picture: the account header derived from
// the stored link, the profile refresh on "vorna-profile", the enrichment
// right after sign-in, and the avatar download on "vorna-avatar".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/job_msg.h"
#include "store/device_link.h"

namespace vorna {

// Empty, or the chat service's default avatar (its CDN host followed by
// "/embed/avatars/", letter case ignored).
bool is_placeholder_avatar(std::string_view url);

// What the window's account header shows for a stored link (no link loaded,
// a link that is not usable, or a usable one with its name and wanted avatar).
struct AccountHeader {
    bool loaded = false;        // a link loaded at all
    bool signed_in = false;     // it is usable: device_id >= 8 bytes and device_secret >= 16 bytes, both texts
    std::string display_name;   // username trimmed, or "Account"; empty unless signed in
    std::string avatar_url;     // the wanted avatar; empty unless signed in
};
AccountHeader account_header_from_link(const std::optional<DeviceLink>& link);

// Always ends with one JobReport "profile-done".
void refresh_profile(JobSender sender, std::string user_id, std::string base, std::string device_id,
                     std::string device_secret, std::string current_avatar);

// Called by the sign-in job after its save; may save a completed link while
// the link generation is still `link_generation` (0: no check).
void enrich_profile(std::string_view base, std::uint64_t link_generation = 0);

// The URL the avatar download fetches: "size=128" added on the CDN host and
// ".gif" replaced by ".png" for CDN avatars.
std::string normalize_avatar_url(std::string_view url);

// Always ends with one AvatarFetched carrying `url` unchanged: no download
// after a failed one, else the body's size and, when it decodes
// (decode_avatar), the image fitted into 128 × 128. The decoding runs here,
// on the job's thread.
void fetch_avatar(JobSender sender, std::string url);

}  // namespace vorna
