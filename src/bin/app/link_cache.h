// The stored device link as the window's frequent reads see it.
//
// The frame reads the link on a 4 s timer and, while a live session lacks
// its code or link, on every frame; the job pump reads it after every job
// report. Loading means reading both link files under the store's lock,
// parsing them and unsealing the secret, so this keeps the last load and
// loads again only when a link file changed: its existence, size or
// modification time differ from what the last load saw. A file stamped
// less than two seconds from that load's time (on either side) is loaded
// again on every read until it is older, so two writes within one tick of a
// coarse file clock are never mistaken for one.
//
// Threads: main thread only (HostApp owns it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "store/device_link.h"

namespace vorna {

class StoredLinkCache {
public:
    // The file clock's now, which the stamps are compared with; tests give a
    // clock of their own.
    using FileNow = std::function<std::filesystem::file_time_type()>;

    StoredLinkCache();
    explicit StoredLinkCache(FileNow now) : now_(std::move(now)) {}

    // The stored link as read_link_credentials gives it (never saved back),
    // loaded again when a link file changed since the last load.
    const std::optional<DeviceLink>& load();
    // The next load reads the files whatever their stamps say.
    void invalidate() { valid_ = false; }
    // How many times the files were actually loaded.
    std::uint64_t loads() const { return loads_; }

private:
    struct Stamp {
        std::filesystem::path path;
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type mtime{};
        bool operator==(const Stamp&) const = default;
    };
    static std::vector<Stamp> stamps();

    FileNow now_;
    std::vector<Stamp> stamps_;
    std::optional<DeviceLink> link_;
    bool valid_ = false;
    bool settled_ = false;
    std::uint64_t loads_ = 0;
};

}  // namespace vorna
