// Win32 threads: CreateThread with a reserved stack, Set/GetThreadDescription looked up at run time. GetLastError stays here.
#include "platform/win32/wide.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "platform/thread.h"

namespace vorna {
namespace {

thread_local std::string t_thread_name;

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
using GetCurrentThreadStackLimitsFn = VOID(WINAPI*)(PULONG_PTR, PULONG_PTR);

// Thread descriptions arrived with Windows 10 1607; older systems, Wine and
// the MinGW import libraries may lack them, so they are found at run time.
template <class Fn>
Fn kernel_proc(const char* name) {
    for (const wchar_t* module : {L"kernel32.dll", L"kernelbase.dll"}) {
        if (HMODULE h = GetModuleHandleW(module)) {
            if (FARPROC p = GetProcAddress(h, name)) {
                return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
            }
        }
    }
    return nullptr;
}

SetThreadDescriptionFn set_thread_description() {
    static const SetThreadDescriptionFn fn = kernel_proc<SetThreadDescriptionFn>("SetThreadDescription");
    return fn;
}

GetThreadDescriptionFn get_thread_description() {
    static const GetThreadDescriptionFn fn = kernel_proc<GetThreadDescriptionFn>("GetThreadDescription");
    return fn;
}

GetCurrentThreadStackLimitsFn get_stack_limits() {
    static const GetCurrentThreadStackLimitsFn fn =
        kernel_proc<GetCurrentThreadStackLimitsFn>("GetCurrentThreadStackLimits");
    return fn;
}

DWORD WINAPI thread_main(LPVOID arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    t_thread_name = std::move(start->name);
    if (!t_thread_name.empty()) {
        if (auto set = set_thread_description()) {
            const std::wstring wide = win::widen(t_thread_name);
            (void)set(GetCurrentThread(), wide.c_str());  // a refusal leaves only our own copy
        }
    }
    std::function<void()> body = std::move(start->body);
    start.reset();
    detail::run_thread_body(t_thread_name, body);
    return 0;
}

}  // namespace

Result<void> start_thread(ThreadOptions options, std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{options.name, std::move(body)});
    // STACK_SIZE_PARAM_IS_A_RESERVATION: the size is the reservation, the
    // commit stays the executable's default.
    HANDLE h = CreateThread(nullptr, static_cast<SIZE_T>(options.stack_size), &thread_main, start.get(),
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) {
        const DWORD err = GetLastError();
        std::string text = "create thread";
        if (!options.name.empty()) text += " " + options.name;
        return make_error(text + ": " + win::error_text(err));
    }
    start.release();  // owned by the new thread now
    CloseHandle(h);   // detached: nobody waits for it
    return {};
}

Result<void> start_named_thread(std::string name, std::function<void()> body) {
    return start_thread(ThreadOptions{std::move(name), DEFAULT_THREAD_STACK}, std::move(body));
}

const std::string& current_thread_name() { return t_thread_name; }

std::optional<std::size_t> current_thread_stack_size() {
    auto limits = get_stack_limits();
    if (!limits) return std::nullopt;
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    limits(&low, &high);
    if (high <= low) return std::nullopt;
    return static_cast<std::size_t>(high - low);
}

std::string system_thread_name() {
    auto get = get_thread_description();
    if (!get) return {};
    PWSTR desc = nullptr;
    if (FAILED(get(GetCurrentThread(), &desc)) || desc == nullptr) return {};
    std::string name = win::narrow(desc);
    LocalFree(desc);
    return name;
}

}  // namespace vorna
