// The linked account as the window shows it: the account header derived
// from the stored device link, and the starters of the profile refresh
// ("vorna-profile") and the avatar download ("vorna-avatar").
//
// Threads: main thread only. The jobs themselves never see HostApp.
#pragma once

#include "bin/app/host_app.h"

namespace vorna {

// Recomputes signed_in, display_name and avatar_url from the stored link;
// drops the avatar texture and any waiting download when the wanted avatar
// changed or no usable link is left.
void refresh_account_header(HostApp& app);

// Starts the profile refresh unless one runs or no usable link is stored.
// The callers stamp last_profile_refresh.
void start_profile_refresh(HostApp& app);

// Starts the download of avatar_url unless it is loaded, loading, waiting
// to be decoded or failed less than 45 s ago.
void start_avatar_fetch(HostApp& app);

// Whether the account header still lacks something a profile refresh may
// fill: no avatar, no name, the name "host" in any letter case, or exactly
// "Account".
bool header_needs_profile(const HostApp& app);

}  // namespace vorna
