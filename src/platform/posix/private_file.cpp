// POSIX private files: open(2) with O_EXCL and mode 0600, write, fsync.
// Only descriptor calls go here; errno never leaves this file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/errors.h"
#include "platform/private_file.h"

namespace vorna {
namespace {

// Writes everything, retrying after interruptions and short writes.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Result<void> create_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return make_error(posix::errno_text(errno));

    int err = 0;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) err = errno;
    if (!err) err = write_all(fd, bytes);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err && errno != EINTR) err = errno;
    if (err) {
        ::unlink(path.c_str());
        return make_error(posix::errno_text(err));
    }
    return {};
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // A fresh inode: nobody can have opened it while it was readable.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error(posix::errno_text(errno));
    return create_owner_only_file(path, bytes);
}

}  // namespace vorna
