// POSIX processes: a vfork-style clone and exec with a close-on-exec error
// pipe, poll() capture, the /proc process snapshot, kill() and waitpid().
// errno stays in this file.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>  // PATH_MAX
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/env.h"
#include "platform/posix/errors.h"
#include "platform/process.h"

extern char** environ;

namespace vorna {
namespace {

namespace fs = std::filesystem;

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

class Dir {
public:
    explicit Dir(const char* path) : d_(::opendir(path)) {}
    ~Dir() {
        if (d_) ::closedir(d_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

// Keeps a new descriptor above the three standard ones, so that the child's
// dup2() onto 0..2 never overwrites a descriptor it still needs.
int keep_high(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return high;
}

int make_pipe(Fd& read_end, Fd& write_end) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    read_end = Fd(keep_high(p[0]));
    write_end = Fd(keep_high(p[1]));
    if (!read_end.valid() || !write_end.valid()) return errno ? errno : EMFILE;
    return 0;
}

int open_null(Fd& out) {
    out = Fd(keep_high(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    return out.valid() ? 0 : errno;
}

bool valid_pid(ProcessId pid) { return pid != 0 && pid <= static_cast<ProcessId>(INT_MAX); }

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute for the command, by the lookup rules of the header.
int resolve_program(const Command& cmd, std::string& out) {
    const fs::path& p = cmd.program;
    if (p.empty()) return ENOENT;
    if (p.is_absolute()) {
        out = p.string();
        return 0;
    }
    if (cmd.require_absolute) return ENOENT;
    if (p.has_parent_path()) {
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        if (ec) return ec.value();
        out = abs.string();
        return 0;
    }
    const std::string name = p.string();
    const std::string search = env_raw("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        start = end + 1;
        // Empty and relative entries would name the current folder: skipped.
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate)) {
            out = std::move(candidate);
            return 0;
        }
    }
    return ENOENT;
}

// Start failures travel from the child to the parent through a pipe that
// exec closes: a record {kind, value}. kind 1 carries the started pid (from
// the intermediate process of a detached start), kind 2 an errno, kind 3 the
// exit status of a detached child that ended while the intermediate process
// waited for it (the code, or 128 plus the signal).
struct StartMsg {
    int kind;
    int value;
};

struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int stdio[3] = {-1, -1, -1};  // -1: inherit
    bool own_session = false;
    bool own_group = false;
    int status_fd = -1;
    int max_fd = 1024;
};

[[noreturn]] void child_fail(int status_fd, int e) {
    StartMsg m{2, e};
    ssize_t ignored = ::write(status_fd, &m, sizeof m);
    (void)ignored;
    ::_exit(127);
}

// Runs in the child, which shares the parent's memory until execve: plain
// system calls only, no allocation. It starts with every signal blocked;
// the handlers are reset before anything is unblocked, so no handler of
// the parent ever runs in it.
[[noreturn]] void child_exec(const ChildSetup& s) {
    // Ignored signals survive exec; the new program starts with the defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (s.own_session) {
        ::setsid();
    } else if (s.own_group) {
        ::setpgid(0, 0);
    }
    for (int i = 0; i < 3; ++i) {
        if (s.stdio[i] >= 0 && ::dup2(s.stdio[i], i) < 0) child_fail(s.status_fd, errno);
    }
    // Nothing but the three streams reaches the new program.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < s.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (s.cwd != nullptr && ::chdir(s.cwd) != 0) child_fail(s.status_fd, errno);
    ::execve(s.path, s.argv, s.envp);
    child_fail(s.status_fd, errno);
}

// A stack for a child started by start_child, unmapped when the parent is
// done with it (the child has exec'd or exited by then).
class ChildStack {
public:
    ChildStack() {
        void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : p;
    }
    ~ChildStack() {
        if (base_) ::munmap(base_, kSize);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    bool valid() const { return base_ != nullptr; }
    void* top() const { return static_cast<char*>(base_) + kSize; }

private:
    static constexpr std::size_t kSize = 256 * 1024;
    void* base_ = nullptr;
};

// Starts body(arg) in a child that shares this process's memory until it
// calls execve or _exit; the calling thread waits until then, the other
// threads go on (vfork semantics, as posix_spawn does it). Unlike fork() it
// copies no page tables and turns no page copy-on-write, so the other
// threads of this large, busy process never stall while a tool starts. The
// child starts with every signal blocked. Returns the pid, or -1 with errno.
pid_t start_child(int (*body)(void*), void* arg, const ChildStack& stack) {
    if (!stack.valid()) {
        errno = ENOMEM;
        return -1;
    }
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::clone(body, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
    const int e = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return pid;
}

int exec_body(void* setup) { child_exec(*static_cast<const ChildSetup*>(setup)); }

// Everything a start needs, prepared in the parent before the child starts.
struct Prepared {
    std::string path;
    std::vector<std::string> arg_storage;
    std::vector<char*> argv;
    // The environment as it is now: the child reads this copy, never the
    // live block another thread might change meanwhile.
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    std::string cwd;
    bool has_cwd = false;
    Fd child_in, child_out, child_err, parent_out, parent_err;
    Fd status_read, status_write;
};

int prepare(const Command& cmd, Stdio in, Stdio out, Stdio err, Prepared& p) {
    if (int e = resolve_program(cmd, p.path)) return e;
    p.arg_storage.reserve(cmd.args.size() + 1);
    p.arg_storage.push_back(cmd.program.string());
    for (const auto& a : cmd.args) p.arg_storage.push_back(a);
    for (auto& a : p.arg_storage) p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) p.env_storage.emplace_back(*e);
    for (auto& e : p.env_storage) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
    if (cmd.working_dir) {
        p.cwd = cmd.working_dir->string();
        p.has_cwd = true;
    }
    if (in == Stdio::Null) {
        if (int e = open_null(p.child_in)) return e;
    } else if (in == Stdio::Capture) {
        // An empty input: the write end is closed at once.
        Fd w;
        if (int e = make_pipe(p.child_in, w)) return e;
    }
    auto output = [](Stdio mode, Fd& child, Fd& parent) -> int {
        if (mode == Stdio::Null) return open_null(child);
        if (mode == Stdio::Capture) return make_pipe(parent, child);
        return 0;
    };
    if (int e = output(out, p.child_out, p.parent_out)) return e;
    if (int e = output(err, p.child_err, p.parent_err)) return e;
    return make_pipe(p.status_read, p.status_write);
}

ChildSetup setup_of(const Command& cmd, const Prepared& p) {
    ChildSetup s;
    s.path = p.path.c_str();
    s.argv = p.argv.data();
    s.envp = p.envp.data();
    s.cwd = p.has_cwd ? p.cwd.c_str() : nullptr;
    s.stdio[0] = p.child_in.get();
    s.stdio[1] = p.child_out.get();
    s.stdio[2] = p.child_err.get();
    s.own_session = cmd.no_window;
    s.own_group = cmd.new_group;
    s.status_fd = p.status_write.get();
    long open_max = ::sysconf(_SC_OPEN_MAX);
    s.max_fd = open_max > 0 ? static_cast<int>(std::min<long>(open_max, 65536)) : 1024;
    return s;
}

// Reads start records until every writer has closed the pipe.
std::vector<StartMsg> read_start_msgs(int fd) {
    std::vector<StartMsg> msgs;
    StartMsg m{};
    for (;;) {
        ssize_t n = ::read(fd, &m, sizeof m);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof m)) break;
        msgs.push_back(m);
    }
    return msgs;
}

int wait_child(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return -1;  // already reaped elsewhere (SIGCHLD ignored)
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2];
    std::string* sinks[2];
    int open = 0;
    if (out_fd >= 0) {
        fds[open] = {out_fd, POLLIN, 0};
        sinks[open++] = &out;
    }
    if (err_fd >= 0) {
        fds[open] = {err_fd, POLLIN, 0};
        sinks[open++] = &err;
    }
    char buf[65536];
    while (open > 0) {
        int r = ::poll(fds, static_cast<nfds_t>(open), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < open;) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
                ++i;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                ++i;
                continue;
            }
            // End of stream (or a read error): stop watching this one.
            fds[i] = fds[open - 1];
            sinks[i] = sinks[open - 1];
            --open;
        }
    }
}

struct Spawned {
    pid_t pid = -1;
    int err = 0;
    int exit_status = -1;  // -1: still running when the wait ended (or none asked)
};

struct DetachArgs {
    const ChildSetup* setup;
    const ChildStack* child_stack;
    long wait_ms = 0;  // how long the intermediate process waits for the child's exit
};

long monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The intermediate process of a detached start (every signal still blocked).
// With a wait it polls for the child's exit and reports its status; a child
// still running then is left to init like any other.
int detach_body(void* arg) {
    const auto* a = static_cast<const DetachArgs*>(arg);
    const pid_t child = ::clone(exec_body, a->child_stack->top(), CLONE_VM | CLONE_VFORK | SIGCHLD,
                                const_cast<ChildSetup*>(a->setup));
    if (child < 0) child_fail(a->setup->status_fd, errno);
    StartMsg m{1, static_cast<int>(child)};
    ssize_t ignored = ::write(a->setup->status_fd, &m, sizeof m);
    const long deadline = monotonic_ms() + a->wait_ms;
    while (a->wait_ms > 0) {
        int status = 0;
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) {
            StartMsg done{3, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
            ignored = ::write(a->setup->status_fd, &done, sizeof done);
            break;
        }
        if (r < 0 && errno != EINTR) break;
        if (monotonic_ms() >= deadline) break;
        const timespec step{0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    (void)ignored;
    ::_exit(0);
}

Spawned spawn_detached_impl(const Command& cmd, long wait_ms = 0) {
    auto pick = [](Stdio s) { return s == Stdio::Capture ? Stdio::Null : (s == Stdio::Default ? Stdio::Inherit : s); };
    Prepared p;
    if (int e = prepare(cmd, pick(cmd.std_in), pick(cmd.std_out), pick(cmd.std_err), p)) return {-1, e};
    const ChildSetup setup = setup_of(cmd, p);

    // The intermediate process starts the real child and leaves at once, so
    // the child is adopted by init and never becomes our zombie.
    ChildStack mid_stack, child_stack;
    if (!child_stack.valid()) return {-1, ENOMEM};
    DetachArgs args{&setup, &child_stack, wait_ms};
    pid_t mid = start_child(detach_body, &args, mid_stack);
    if (mid < 0) return {-1, errno};
    p.status_write.reset();
    p.child_in.reset();
    p.child_out.reset();
    p.child_err.reset();
    wait_child(mid);
    Spawned result;
    for (const StartMsg& m : read_start_msgs(p.status_read.get())) {
        if (m.kind == 1) result.pid = m.value;
        if (m.kind == 2 && result.err == 0) result.err = m.value;
        if (m.kind == 3) result.exit_status = m.value;
    }
    if (result.err != 0) return {-1, result.err};
    if (result.pid <= 0) return {-1, ECHILD};
    return result;
}

// Small file read into a fixed buffer; returns the byte count or -1.
ssize_t read_small(const char* path, char* buf, std::size_t size) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t total = 0;
    while (static_cast<std::size_t>(total) < size) {
        ssize_t n = ::read(fd, buf + total, size - static_cast<std::size_t>(total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    ::close(fd);
    return total;
}

// "/proc/<pid>/<leaf>" without allocating.
void proc_path(char* out, ProcessId pid, const char* leaf) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid != 0);
    std::memcpy(out, "/proc/", 6);
    char* w = out + 6;
    while (n > 0) *w++ = digits[--n];
    *w++ = '/';
    std::strcpy(w, leaf);
}

std::string_view base_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct StatInfo {
    char state = '?';
    unsigned long flags = 0;
    std::string comm;
};

std::optional<StatInfo> read_stat(ProcessId pid) {
    char path[48];
    proc_path(path, pid, "stat");
    char buf[1024];
    ssize_t n = read_small(path, buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    std::string_view text(buf, static_cast<std::size_t>(n));
    // "pid (comm) state ppid pgrp session tty tpgid flags ..."; comm may hold ')'.
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatInfo info;
    info.comm = std::string(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    int field = 0;  // 0: state, 1: ppid ... 6: flags
    std::size_t i = 0;
    while (i < rest.size() && field <= 6) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ') ++i;
        std::string_view tok = rest.substr(start, i - start);
        if (tok.empty()) break;
        if (field == 0) info.state = tok[0];
        if (field == 6) {
            unsigned long v = 0;
            for (char c : tok) {
                if (c < '0' || c > '9') break;
                v = v * 10 + static_cast<unsigned long>(c - '0');
            }
            info.flags = v;
        }
        ++field;
    }
    return info;
}

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

// The name when /proc/<pid>/exe cannot be read (another user's process):
// the first command-line field's base name, else the kernel's short name.
// Zombies and kernel threads give nothing.
std::optional<std::string> fallback_name(ProcessId pid) {
    auto st = read_stat(pid);
    if (!st) return std::nullopt;
    if (st->state == 'Z' || st->state == 'X' || (st->flags & kKernelThreadFlag)) return std::nullopt;
    char path[48];
    proc_path(path, pid, "cmdline");
    char buf[4096];
    ssize_t n = read_small(path, buf, sizeof buf);
    if (n > 0) {
        std::string_view first(buf, strnlen(buf, static_cast<std::size_t>(n)));
        std::string_view name = base_name(first);
        if (!name.empty()) return std::string(name);
    }
    if (st->comm.empty()) return std::nullopt;
    return std::move(st->comm);
}

// The snapshot's entry of one process: its image name by the snapshot's
// rules, its executable and its owner; nothing for a process that does not
// count (kernel thread, zombie, already gone).
std::optional<ProcessEntry> entry_of(ProcessId pid) {
    ProcessEntry e;
    e.pid = pid;
    char path[48];
    proc_path(path, pid, "exe");
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path, buf, sizeof buf);
    if (n > 0) {
        std::string_view target(buf, static_cast<std::size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        if (target.size() > kDeleted.size() && target.substr(target.size() - kDeleted.size()) == kDeleted) {
            target.remove_suffix(kDeleted.size());
        }
        e.image_name = std::string(base_name(target));
        e.executable = std::string(target);
    } else if (n < 0 && errno == ENOENT) {
        // No executable behind the link: a kernel thread, a zombie or a process that just ended.
        return std::nullopt;
    } else {
        auto name = fallback_name(pid);
        if (!name) return std::nullopt;
        e.image_name = std::move(*name);
    }
    proc_path(path, pid, "");
    struct stat st {};
    if (::stat(path, &st) == 0) e.owner = static_cast<std::uint32_t>(st.st_uid);
    return e;
}

}  // namespace

Result<RunOutput> run_to_completion(const Command& cmd) {
    auto pick_in = [](Stdio s) { return s == Stdio::Default ? Stdio::Null : s; };
    auto pick_out = [](Stdio s) { return s == Stdio::Default ? Stdio::Capture : s; };
    Prepared p;
    if (int e = prepare(cmd, pick_in(cmd.std_in), pick_out(cmd.std_out), pick_out(cmd.std_err), p)) {
        return make_error(posix::os_error_text(e));
    }
    ChildSetup setup = setup_of(cmd, p);
    ChildStack stack;
    pid_t pid = start_child(exec_body, &setup, stack);
    if (pid < 0) return make_error(posix::os_error_text(errno));

    p.status_write.reset();
    p.child_in.reset();
    p.child_out.reset();
    p.child_err.reset();
    for (const StartMsg& m : read_start_msgs(p.status_read.get())) {
        if (m.kind == 2) {
            wait_child(pid);
            return make_error(posix::os_error_text(m.value));
        }
    }
    RunOutput result;
    drain(p.parent_out.get(), p.parent_err.get(), result.stdout_bytes, result.stderr_bytes);
    result.exit_code = wait_child(pid);
    return result;
}

Result<ProcessId> spawn_detached(const Command& cmd) {
    Spawned s = spawn_detached_impl(cmd);
    if (s.err != 0) return make_error(posix::os_error_text(s.err));
    return static_cast<ProcessId>(s.pid);
}

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> list;
    Dir proc("/proc");
    if (!proc.get()) return list;
    list.reserve(512);
    while (dirent* e = ::readdir(proc.get())) {
        const char* s = e->d_name;
        if (*s < '1' || *s > '9') continue;
        std::uint64_t pid = 0;
        for (; *s >= '0' && *s <= '9'; ++s) {
            pid = pid * 10 + static_cast<std::uint64_t>(*s - '0');
            if (pid > UINT32_MAX) break;
        }
        if (*s != '\0' || pid > UINT32_MAX) continue;
        if (auto entry = entry_of(static_cast<ProcessId>(pid))) list.push_back(std::move(*entry));
    }
    return list;
}

std::optional<std::string> image_name_of(ProcessId pid) {
    if (!valid_pid(pid)) return std::nullopt;
    auto entry = entry_of(pid);
    if (!entry) return std::nullopt;
    return std::move(entry->image_name);
}

std::uint32_t current_process_owner() { return static_cast<std::uint32_t>(::geteuid()); }

bool in_own_session(const ProcessEntry& p, const std::filesystem::path& own_folder) {
    if (!p.owner || *p.owner != current_process_owner()) return false;
    if (p.executable.empty() || own_folder.empty()) return false;
    // The link names the executable by its real path; the folder may be
    // named through links of its own.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::weakly_canonical(own_folder, ec);
    if (ec) return false;
    if (folder.filename().empty()) folder = folder.parent_path();
    const auto [f, e] = std::mismatch(folder.begin(), folder.end(), p.executable.begin(), p.executable.end());
    return f == folder.end() && e != p.executable.end();
}

bool process_alive(ProcessId pid) {
    if (!valid_pid(pid)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    auto st = read_stat(pid);
    if (st && (st->state == 'Z' || st->state == 'X')) return false;
    return true;
}

Result<void> terminate_process(ProcessId pid) {
    if (!valid_pid(pid)) return make_error(posix::os_error_text(ESRCH));
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return make_error(posix::os_error_text(errno));
    return {};
}

bool wait_process_exit(ProcessId pid, std::uint32_t timeout_ms) {
    if (!valid_pid(pid)) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto step = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == static_cast<pid_t>(pid)) return true;  // our child, now reaped
        if (r != 0 && !process_alive(pid)) return true;  // not our child: ask /proc
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
}

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

std::intptr_t shell_open(std::string_view target, std::chrono::milliseconds verdict_wait) {
    Command cmd;
    cmd.program = "xdg-open";
    cmd.args.emplace_back(target);
    cmd.no_window = true;
    cmd.std_in = cmd.std_out = cmd.std_err = Stdio::Null;
    const long wait_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(verdict_wait.count(), 0));
    Spawned s = spawn_detached_impl(cmd, wait_ms);
    if (s.err != 0) {
        switch (s.err) {
            case ENOENT:
            case ENOTDIR:
                return 2;  // file not found
            case EACCES:
            case EPERM:
                return 5;  // access denied
            case ENOMEM:
            case EAGAIN:
                return 8;  // out of memory
            default:
                return 31;  // no association
        }
    }
    // xdg-open exits 0 once the handler took the target, 2 for a file that
    // does not exist, 3 when no handler is set up (no browser), 4 when the
    // handler failed. Still running: it runs the handler itself until that
    // ends, so the target is open.
    switch (s.exit_status) {
        case -1:
        case 0:
            return 42;
        case 2:
            return 2;  // file not found
        default:
            return 31;  // no association
    }
}

}  // namespace vorna
