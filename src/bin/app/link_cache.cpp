// The window's cached view of the stored device link.
#include "bin/app/link_cache.h"

#include <chrono>
#include <system_error>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// A file changed this recently may change again within the same tick of the
// file clock without its stamp changing.
constexpr std::chrono::seconds RACY_WINDOW{2};

}  // namespace

StoredLinkCache::StoredLinkCache() : now_([] { return fs::file_time_type::clock::now(); }) {}

std::vector<StoredLinkCache::Stamp> StoredLinkCache::stamps() {
    std::vector<Stamp> out;
    for (const fs::path& path : link_file_paths()) {
        Stamp s;
        s.path = path;
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (!ec && fs::is_regular_file(status)) {
            s.exists = true;
            s.size = fs::file_size(path, ec);
            if (ec) s.size = 0;
            s.mtime = fs::last_write_time(path, ec);
            if (ec) s.mtime = {};
        }
        out.push_back(std::move(s));
    }
    return out;
}

const std::optional<DeviceLink>& StoredLinkCache::load() {
    if (valid_ && settled_ && stamps() == stamps_) return link_;
    // Never a load that saves: a link that wants migrating (its secret stored
    // in the clear, its avatar missing) is saved by start-up or a job, not by
    // a frame.
    link_ = read_link_credentials();
    ++loads_;
    stamps_ = stamps();
    const auto now = now_();
    settled_ = true;
    for (const Stamp& s : stamps_) {
        // Only a stamp within the window on either side of now is racy: one
        // far ahead (a clock set back since the write) settles like an old
        // one, and a later change of it still changes the stamp.
        if (s.exists && s.mtime + RACY_WINDOW > now && s.mtime < now + RACY_WINDOW) settled_ = false;
    }
    valid_ = true;
    return link_;
}

}  // namespace vorna
