// The program's folders and the path operations shared by every store.
// Every folder is computed afresh from the environment and the running
// executable on each call; nothing is cached and nothing is created here.
// Callers create a folder right before they write into it.
#pragma once

#include <filesystem>
#include <optional>

namespace vorna {

namespace fs = std::filesystem;

// Folder of the running executable, or nothing when its path is unknown or has no parent.
std::optional<fs::path> exe_dir_opt();

// Per-user data folder: %LOCALAPPDATA%\Quorvex\VornaLink, else exe dir\VornaLink-data,
// else find_install_dir().
fs::path data_dir();

// Folder of an existing installation (probes the streamer and program files), else ".".
fs::path find_install_dir();

// Machine-wide policy folder of host.json: %ProgramData%\Quorvex\VornaLink, else the exe dir, else ".".
fs::path policy_dir();

// Folder of the earlier product's host.json: %ProgramData%\Quorvex\Tarko, when ProgramData is usable.
std::optional<fs::path> legacy_policy_dir();

// Host service folder: ProgramData as it is (default C:\ProgramData) \Quorvex\VornaHost.
fs::path service_dir();

// service_dir()\device.json
fs::path device_json_path();

// The parent folder, or nothing for an empty path or a bare root.
std::optional<fs::path> parent_dir(const fs::path& p);

// Whether two paths name the same file on disk (canonical forms compared;
// paths as given when either cannot be resolved).
bool same_path(const fs::path& a, const fs::path& b);

// Plain equality by Windows path components, without touching the disk:
// both separators, repeated and trailing separators ignored, "." only at the
// start, a drive/UNC/verbatim prefix as one component, drive letters without
// regard to case, everything else byte for byte.
bool paths_equal(const fs::path& a, const fs::path& b);

// Whether the path names an existing file (links followed) that is not a folder.
bool is_file(const fs::path& p);

}  // namespace vorna
