// POSIX threads: pthread attributes (detached, stack size), pthread_setname_np. errno stays here.
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/thread.h"

namespace vorna {
namespace {

thread_local std::string t_thread_name;

// What the new thread takes over from its starter.
struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

std::string step_text(std::string_view step, const std::string& name, int err) {
    std::string text(step);
    if (!name.empty()) text += " " + name;
    return text + ": " + posix::errno_text(err);
}

void* thread_main(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    t_thread_name = std::move(start->name);
    if (!t_thread_name.empty()) {
        // A refused system name leaves only our own copy; the thread runs all the same.
        (void)pthread_setname_np(pthread_self(), truncate_thread_name(t_thread_name).c_str());
    }
    std::function<void()> body = std::move(start->body);
    start.reset();
    detail::run_thread_body(t_thread_name, body);
    return nullptr;
}

// pthread_attr_t that is destroyed on every path.
class ScopedAttr {
public:
    ScopedAttr() { rc_ = pthread_attr_init(&attr_); }
    ~ScopedAttr() {
        if (rc_ == 0) pthread_attr_destroy(&attr_);
    }
    ScopedAttr(const ScopedAttr&) = delete;
    ScopedAttr& operator=(const ScopedAttr&) = delete;
    int init_error() const { return rc_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    int rc_ = 0;
};

}  // namespace

Result<void> start_thread(ThreadOptions options, std::function<void()> body) {
    ScopedAttr attr;
    if (int rc = attr.init_error()) return make_error(step_text("thread attributes", options.name, rc));
    if (int rc = pthread_attr_setdetachstate(attr.get(), PTHREAD_CREATE_DETACHED)) {
        return make_error(step_text("thread attributes", options.name, rc));
    }
    // glibc maps the stack without committing it, which is the reservation asked for.
    if (int rc = pthread_attr_setstacksize(attr.get(), options.stack_size)) {
        return make_error(step_text("thread stack size", options.name, rc));
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{options.name, std::move(body)});
    pthread_t tid{};
    if (int rc = pthread_create(&tid, attr.get(), &thread_main, start.get())) {
        return make_error(step_text("create thread", options.name, rc));
    }
    start.release();  // owned by the new thread now
    return {};
}

Result<void> start_named_thread(std::string name, std::function<void()> body) {
    return start_thread(ThreadOptions{std::move(name), DEFAULT_THREAD_STACK}, std::move(body));
}

const std::string& current_thread_name() { return t_thread_name; }

std::optional<std::size_t> current_thread_stack_size() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
    std::size_t size = 0;
    const int rc = pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    return size;
}

std::string system_thread_name() {
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

}  // namespace vorna
