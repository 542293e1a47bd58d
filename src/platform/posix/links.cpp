// POSIX links: lstat(2) and unlink(2); errno never leaves this file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/links.h"
#include "platform/posix/errors.h"

namespace vorna {

bool is_link(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<void> remove_link(const std::filesystem::path& p) {
    if (::unlink(p.c_str()) != 0) return make_error(posix::errno_text(errno));
    return {};
}

}  // namespace vorna
