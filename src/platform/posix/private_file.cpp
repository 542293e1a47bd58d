// POSIX implementation of platform/private_file.h: open(2) with O_EXCL and mode 0600.
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vorna {
namespace {

Error os_error(int e) { return make_error(std::error_code(e, std::generic_category()).message()); }

}  // namespace

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    const char* name = path.c_str();
    // A fresh inode: nobody can have opened it while it was readable.
    if (::unlink(name) != 0 && errno != ENOENT) return os_error(errno);
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return os_error(errno);
    ::fchmod(fd, 0600);  // exactly 0600, whatever the umask
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return os_error(e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return os_error(e);
    }
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

}  // namespace vorna
