// Single-use invite links and the removal of a viewer, each one request on
// its own thread ("vorna-mint-invite", "vorna-kick"), and the clearing of
// the stored session code and viewer link.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/job_msg.h"

namespace vorna {

// Sends exactly one InviteResult.
void run_mint_invite(JobSender sender, std::string base, std::string device_id, std::string device_secret);

// Sends exactly one KickResult.
void run_kick_viewer(JobSender sender, std::string base, std::string device_id, std::string device_secret,
                     std::string user_id, std::string name);

// Minutes shown for an invite: expires_in_sec / 60 rounded half away from
// zero, at least 1; 30 when the value is not a JSON number.
std::int64_t invite_minutes(const nlohmann::json& expires_in_sec);

// Removes active_code and viewer_url from the stored device link and saves
// it (nothing when no link loads, or when the link generation moved past
// `link_generation`; 0: no check).
void clear_invite(std::uint64_t link_generation = 0);

}  // namespace vorna
