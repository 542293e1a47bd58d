// Win32 processes: CreateProcessW with an explicit list of inherited handles,
// pipe reader threads, ToolHelp snapshots, OpenProcess, TerminateProcess,
// WaitForSingleObject and ShellExecuteW. UTF-16 and GetLastError stay in this file.
#include "platform/win32/wide.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// An owned kernel handle; NULL and INVALID_HANDLE_VALUE both mean none.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset() {
        if (valid()) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

bool is_file(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring system_folder(UINT (*get)(wchar_t*, UINT)) {
    wchar_t buf[MAX_PATH + 1];
    UINT n = get(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return std::wstring(buf, n);
}

UINT get_system_dir(wchar_t* b, UINT n) { return GetSystemDirectoryW(b, n); }
UINT get_windows_dir(wchar_t* b, UINT n) { return GetWindowsDirectoryW(b, n); }

// The file to start, by the lookup rules of the header. A bare name is
// searched in System32, the Windows folder and the absolute PATH entries,
// never in the current or working folder.
DWORD resolve_program(const Command& cmd, std::wstring& out) {
    const fs::path& p = cmd.program;
    if (p.empty()) return ERROR_FILE_NOT_FOUND;
    if (p.is_absolute()) {
        out = p.wstring();
        return 0;
    }
    if (cmd.require_absolute) return ERROR_FILE_NOT_FOUND;
    if (p.has_parent_path() || p.has_root_path()) {
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        if (ec) return static_cast<DWORD>(ec.value());
        out = abs.wstring();
        return 0;
    }
    std::wstring name = p.wstring();
    if (!p.has_extension()) name += L".exe";
    std::vector<std::wstring> dirs;
    dirs.push_back(system_folder(get_system_dir));
    dirs.push_back(system_folder(get_windows_dir));
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n > 0) {
        std::wstring search(n, L'\0');
        n = GetEnvironmentVariableW(L"PATH", search.data(), n);
        search.resize(n);
        std::size_t start = 0;
        while (start <= search.size()) {
            std::size_t end = search.find(L';', start);
            if (end == std::wstring::npos) end = search.size();
            std::wstring dir = search.substr(start, end - start);
            start = end + 1;
            if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
            dirs.push_back(dir);
        }
    }
    for (const std::wstring& dir : dirs) {
        if (dir.empty() || !fs::path(dir).is_absolute()) continue;
        std::wstring candidate = dir;
        if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
        candidate += name;
        if (is_file(candidate)) {
            out = std::move(candidate);
            return 0;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

DWORD open_null(Handle& out) {
    SECURITY_ATTRIBUTES sa = inheritable();
    out = Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr));
    return out.valid() ? 0 : GetLastError();
}

// An inheritable copy of this process's standard handle; none when it has none.
DWORD dup_std(DWORD which, Handle& out) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
    HANDLE dup = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        out = Handle(dup);
    }
    return 0;
}

// One child stream: the child's inheritable end and, for Capture, our end.
DWORD make_stream(Stdio mode, DWORD which, bool input, Handle& child, Handle& parent) {
    switch (mode) {
        case Stdio::Null:
        case Stdio::Default:
            return open_null(child);
        case Stdio::Inherit:
            return dup_std(which, child);
        case Stdio::Capture: {
            SECURITY_ATTRIBUTES sa = inheritable();
            HANDLE r = nullptr, w = nullptr;
            if (!CreatePipe(&r, &w, &sa, 0)) return GetLastError();
            Handle read_end(r), write_end(w);
            if (input) {
                // An empty input: our write end is closed right away.
                child = std::move(read_end);
                return 0;
            }
            if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return GetLastError();
            child = std::move(write_end);
            parent = std::move(read_end);
            return 0;
        }
    }
    return 0;
}

struct Streams {
    Handle child[3];
    Handle parent_out, parent_err;
};

DWORD launch(const Command& cmd, Streams& s, PROCESS_INFORMATION& pi) {
    std::wstring app;
    if (DWORD e = resolve_program(cmd, app)) return e;
    // The program part is quoted from the UTF-16 path itself, so no path is
    // changed on its way through UTF-8.
    std::wstring line = L"\"" + app + L"\"" + win::widen(windows_command_line("", cmd.args).substr(2));
    std::vector<wchar_t> line_buf(line.begin(), line.end());
    line_buf.push_back(L'\0');

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = s.child[0].get();
    si.StartupInfo.hStdOutput = s.child[1].get();
    si.StartupInfo.hStdError = s.child[2].get();

    // Only the three stream handles are inherited, nothing else this process holds.
    std::vector<HANDLE> inherit;
    for (const Handle& h : s.child) {
        if (h.valid() && std::find(inherit.begin(), inherit.end(), h.get()) == inherit.end()) inherit.push_back(h.get());
    }
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return GetLastError();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (!inherit.empty()) {
        if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                       inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DWORD e = GetLastError();
            DeleteProcThreadAttributeList(attrs);
            return e;
        }
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (cmd.no_window) flags |= CREATE_NO_WINDOW;
    if (cmd.new_group) flags |= CREATE_NEW_PROCESS_GROUP;
    std::wstring cwd = cmd.working_dir ? cmd.working_dir->wstring() : std::wstring();
    BOOL ok = CreateProcessW(app.c_str(), line_buf.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE, flags,
                             nullptr, cmd.working_dir ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
    DWORD e = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return e;
}

void read_all(HANDLE h, std::string& out) {
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) return;  // broken pipe: the end
        out.append(buf, n);
    }
}

}  // namespace

Result<RunOutput> run_to_completion(const Command& cmd) {
    Streams s;
    auto out_mode = [](Stdio m) { return m == Stdio::Default ? Stdio::Capture : m; };
    Handle unused;
    if (DWORD e = make_stream(cmd.std_in, STD_INPUT_HANDLE, true, s.child[0], unused)) {
        return make_error(win::os_error_text(e));
    }
    if (DWORD e = make_stream(out_mode(cmd.std_out), STD_OUTPUT_HANDLE, false, s.child[1], s.parent_out)) {
        return make_error(win::os_error_text(e));
    }
    if (DWORD e = make_stream(out_mode(cmd.std_err), STD_ERROR_HANDLE, false, s.child[2], s.parent_err)) {
        return make_error(win::os_error_text(e));
    }
    PROCESS_INFORMATION pi{};
    if (DWORD e = launch(cmd, s, pi)) return make_error(win::os_error_text(e));
    Handle process(pi.hProcess), thread(pi.hThread);
    for (Handle& h : s.child) h.reset();  // our copies would keep the pipes open

    RunOutput result;
    std::thread err_reader;
    if (s.parent_err.valid()) {
        try {
            err_reader = std::thread(read_all, s.parent_err.get(), std::ref(result.stderr_bytes));
        } catch (const std::system_error&) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), INFINITE);
            return make_error("cannot start the output reader");
        }
    }
    if (s.parent_out.valid()) read_all(s.parent_out.get(), result.stdout_bytes);
    if (err_reader.joinable()) err_reader.join();
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

Result<ProcessId> spawn_detached(const Command& cmd) {
    Streams s;
    auto mode = [](Stdio m) {
        if (m == Stdio::Capture) return Stdio::Null;
        return m == Stdio::Default ? Stdio::Inherit : m;
    };
    const Stdio modes[3] = {mode(cmd.std_in), mode(cmd.std_out), mode(cmd.std_err)};
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        Handle unused;
        if (DWORD e = make_stream(modes[i], which[i], i == 0, s.child[i], unused)) return make_error(win::os_error_text(e));
    }
    PROCESS_INFORMATION pi{};
    if (DWORD e = launch(cmd, s, pi)) return make_error(win::os_error_text(e));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<ProcessId>(pi.dwProcessId);
}

namespace {

// The session a process runs in; nothing when the system does not say.
std::optional<std::uint32_t> session_of(DWORD pid) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
    return static_cast<std::uint32_t>(session);
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> list;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return list;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe)) {
        ProcessEntry e;
        e.pid = static_cast<ProcessId>(pe.th32ProcessID);
        e.image_name = win::narrow(pe.szExeFile);
        e.owner = session_of(pe.th32ProcessID);
        list.push_back(std::move(e));
    }
    return list;
}

std::uint32_t current_process_owner() { return session_of(GetCurrentProcessId()).value_or(0); }

bool in_own_session(const ProcessEntry& p, const std::filesystem::path&) {
    return p.owner && *p.owner == current_process_owner();
}

std::optional<std::string> image_name_of(ProcessId pid) {
    for (auto& p : list_processes()) {
        if (p.pid == pid) return std::move(p.image_name);
    }
    return std::nullopt;
}

bool process_alive(ProcessId pid) {
    Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h.valid()) return false;
    DWORD code = 0;
    return GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
}

Result<void> terminate_process(ProcessId pid) {
    Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    if (!h.valid()) return make_error(win::os_error_text(GetLastError()));
    if (!TerminateProcess(h.get(), 1)) return make_error(win::os_error_text(GetLastError()));
    return {};
}

bool wait_process_exit(ProcessId pid, std::uint32_t timeout_ms) {
    Handle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!h.valid()) return true;  // no such process (or none we may see)
    return WaitForSingleObject(h.get(), timeout_ms) == WAIT_OBJECT_0;
}

ProcessId current_process_id() { return static_cast<ProcessId>(GetCurrentProcessId()); }

std::intptr_t shell_open(std::string_view target, std::chrono::milliseconds) {
    const std::wstring file = win::widen(target);
    HINSTANCE r = ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<std::intptr_t>(r);
}

}  // namespace vorna
