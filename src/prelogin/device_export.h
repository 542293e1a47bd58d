// Export of the device credentials for the background host service: device.json
// in the host service folder with the secret sealed for the local machine, the
// access-list hardening of that file and of the folder, and the creation of the
// folder with its once-per-process hardening.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorna {

// The record written to device.json; the field order is the key order of the file.
struct DeviceExport {
    std::string device_id;      // trimmed by the caller
    std::string device_secret;  // plain, or sealed ("dpapi:" / "dpapi_m:" + Base64)
    std::string base;           // service base URL as the caller passes it
    std::string username;       // account display name, or empty
    std::string user_id;        // account user identifier, or empty
};

// Writes device.json (through device.tmp and a rename) with the secret sealed in
// machine scope. Errors: "device_id/device_secret too short",
// "CryptProtectData failed", "write device.json: {}", "rename device.json: {}".
// Exports must not overlap (they share device.tmp); the caller serialises them.
Result<void> export_device_for_service(const DeviceExport& exp);

// Restricts the access list of the path to SYSTEM, Administrators and the
// current user with icacls (hidden runs, results ignored). Never fails.
void harden_acl(const std::filesystem::path& path);

// Result of ensure_service_dir: the host service folder and whether it exists
// (was created or was there already).
struct ServiceDirState {
    std::filesystem::path dir;
    bool created = false;
};

// Creates the host service folder with all missing parents; the first success
// in this process hardens it (harden_acl). Threads arriving during that
// hardening wait for it to finish.
ServiceDirState ensure_service_dir();

// For tests only: forgets that the folder was hardened in this process.
void reset_service_dir_hardened_for_tests();

// The base trimmed of white space with trailing "/" removed; the built-in
// service base URL when nothing is left after trimming. Used for log lines.
std::string normalize_base(std::string_view base);

}  // namespace vorna
