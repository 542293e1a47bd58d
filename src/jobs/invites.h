// Single-use invite links and the removal of a viewer, each one request on
// its own thread ("vorna-mint-invite", "vorna-kick"), and the clearing of
// the stored session code and viewer link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/job_msg.h"
#include "store/device_link.h"

namespace vorna {

// Sends exactly one InviteResult.
void run_mint_invite(JobSender sender, std::string base, std::string device_id, std::string device_secret);

// Sends exactly one KickResult.
void run_kick_viewer(JobSender sender, std::string base, std::string device_id, std::string device_secret,
                     std::string user_id, std::string name);

// Minutes shown for an invite: expires_in_sec / 60 rounded half away from
// zero, at least 1; 30 when the value is not a JSON number.
std::int64_t invite_minutes(const nlohmann::json& expires_in_sec);

// The session keys of a link as a reader saw them: an object holding
// active_code and viewer_url, each null when the link lacks it; what
// clear_invite compares before it erases.
nlohmann::json session_keys_of(const DeviceLink& link);

// Removes active_code and viewer_url from the stored device link and saves
// it, in one compare-and-save under the store's save lock, so no other save
// lands between its read and its write. Nothing is written when no link
// loads, when the link generation moved past `link_generation` (0: no
// check), or when `seen` (from session_keys_of) is given and the stored keys
// no longer hold those values: a go-live stored a new session since.
void clear_invite(std::uint64_t link_generation = 0, const std::optional<nlohmann::json>& seen = std::nullopt);

}  // namespace vorna
