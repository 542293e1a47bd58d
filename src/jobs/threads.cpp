// Job threads: the named starter over the platform's thread call, and its test seam.
#include "jobs/threads.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/thread.h"

namespace vorna {
namespace {

// Active ScopedJobThreadRefusal instances.
std::atomic<int> refusals{0};

// More address space than a user process has: every system refuses to
// reserve it.
constexpr std::size_t REFUSED_STACK = sizeof(void*) >= 8 ? (std::size_t{1} << 47) : (SIZE_MAX & ~std::size_t{0xFFFF});

}  // namespace

Result<void> start_job_thread(std::string_view name, std::function<void()> body) {
    ThreadOptions options;
    options.name = std::string(name);
    options.stack_size = refusals.load(std::memory_order_relaxed) > 0 ? REFUSED_STACK : DEFAULT_THREAD_STACK;
    return start_thread(std::move(options), std::move(body));
}

ScopedJobThreadRefusal::ScopedJobThreadRefusal() { refusals.fetch_add(1, std::memory_order_relaxed); }

ScopedJobThreadRefusal::~ScopedJobThreadRefusal() { refusals.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace vorna
