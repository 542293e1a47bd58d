// The POSIX screen-reader adapter. The window's side (publish, key_event)
// runs on the main thread, whose loop sleeps in the toolkit and never runs
// GLib; the thread "vorna-a11y" owns GLib's main context, the ATK tree and
// atk-bridge, and answers the screen readers from there. The two sides meet
// only in Link, under its lock.
#include <atk-bridge.h>
#include <atk/atk.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/env.h"
#include "platform/posix/atk/atk_adapter.h"
#include "platform/posix/atk/tree.h"
#include "platform/thread.h"

namespace vorna::a11y {
namespace {

using atk::Spoken;
using atk::Tree;

// Keys that may wait behind one the screen reader has not answered yet;
// more are dropped (the window still gets them).
constexpr std::size_t KEY_BACKLOG = 32;
// The end of each log line that says why there is no tree.
constexpr const char* CANNOT_READ = "screen readers cannot read the window";
// How long the adapter waits for its thread to take the tree down.
constexpr auto STOP_WAIT = std::chrono::seconds(2);

// ATK's root and atk-bridge belong to the process: one adapter at a time.
std::atomic<bool> adapter_alive{false};

enum class LinkState { Starting, Ready, Failed, Stopped };

struct KeyJob {
    KeyEvent key;
    bool done = false;  // under Link::mu
    bool consumed = false;
};

struct Link {
    Link(Host h, AtkOptions o) : options(o), host(std::move(h)) {}

    const AtkOptions options;
    std::atomic<std::size_t> key_listeners{0};
    std::atomic<bool> stop{false};

    std::mutex mu;
    std::condition_variable cv;
    // Under mu.
    LinkState state = LinkState::Starting;
    std::shared_ptr<const Snapshot> snapshot;  // published, not yet applied
    std::vector<Spoken> spoken;
    bool apply_queued = false;
    std::deque<std::shared_ptr<KeyJob>> keys;  // the first one is with the listeners
    bool keys_queued = false;
    bool finished = false;

    // The GLib thread's alone.
    Tree* tree = nullptr;

    // The window's callbacks, until the adapter goes.
    bool request(ActionRequest r) {
        std::lock_guard<std::mutex> lock(host_mu);
        return host.request_action && host.request_action(std::move(r));
    }
    void log(std::string line) {
        std::lock_guard<std::mutex> lock(host_mu);
        if (host.log) host.log(std::move(line));
    }
    std::string app_name() {
        std::lock_guard<std::mutex> lock(host_mu);
        return host.app_name;
    }
    void forget_host() {
        std::lock_guard<std::mutex> lock(host_mu);
        host = Host{};
    }

private:
    std::mutex host_mu;
    Host host;
};

using GlibTask = void (*)(Link&);

struct Posted {
    std::shared_ptr<Link> link;
    GlibTask task;
};

// Runs `task` on the GLib thread: an idle source on GLib's default context,
// at the priority of the bus's own messages.
void post(const std::shared_ptr<Link>& link, GlibTask task) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            posted->task(*posted->link);
            return G_SOURCE_REMOVE;
        },
        new Posted{link, task}, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void apply_published(Link& link) {
    std::shared_ptr<const Snapshot> snapshot;
    std::vector<Spoken> spoken;
    {
        std::lock_guard<std::mutex> lock(link.mu);
        link.apply_queued = false;
        snapshot = std::move(link.snapshot);
        link.snapshot.reset();
        spoken.swap(link.spoken);
    }
    if (link.tree != nullptr && (snapshot || !spoken.empty())) link.tree->apply(std::move(snapshot), spoken);
}

// The keys in the order they came. atk-bridge's listener asks the screen
// reader over the bus and waits for its answer, answering the bus's other
// calls meanwhile: so it runs here, where the bridge's connection is run.
void deliver_keys(Link& link) {
    for (;;) {
        std::shared_ptr<KeyJob> job;
        {
            std::lock_guard<std::mutex> lock(link.mu);
            if (link.keys.empty()) {
                link.keys_queued = false;
                return;
            }
            job = link.keys.front();
        }
        bool consumed = link.tree != nullptr && link.tree->deliver_key(job->key);
        {
            std::lock_guard<std::mutex> lock(link.mu);
            link.keys.pop_front();
            job->done = true;
            job->consumed = consumed;
        }
        link.cv.notify_all();
    }
}

void end_link(Link& link, LinkState state) {
    {
        std::lock_guard<std::mutex> lock(link.mu);
        link.state = state;
        link.snapshot.reset();
        link.spoken.clear();
        for (auto& job : link.keys) job->done = true;
        link.keys.clear();
        link.finished = true;
    }
    link.cv.notify_all();
    adapter_alive = false;
}

// The GLib thread: the tree, the bridge, then GLib's loop until the adapter goes.
void run_glib(const std::shared_ptr<Link>& link) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        link->log("accessibility: GLib's main context belongs to another thread: " + std::string(CANNOT_READ));
        end_link(*link, LinkState::Failed);
        return;
    }
    g_main_context_push_thread_default(context);
    LinkState end = LinkState::Stopped;
    {
        Link* l = link.get();
        atk::TreeHost host;
        host.app_name = link->app_name();
        host.request = [l](ActionRequest r) { return l->request(std::move(r)); };
        host.key_listeners = [l](std::size_t count) { l->key_listeners = count; };
        host.notice_lifetime = link->options.notice_lifetime;
        Tree tree(std::move(host));
        int argc = 0;
        char* args[] = {nullptr};
        char** argv = args;
        if (atk_bridge_adaptor_init(&argc, &argv) != 0) {
            link->log("accessibility: no accessibility bus answered on the session bus: " + std::string(CANNOT_READ));
            end = LinkState::Failed;
        } else {
            link->tree = &tree;
            tree.announce_window();
            {
                std::lock_guard<std::mutex> lock(link->mu);
                link->state = LinkState::Ready;
            }
            apply_published(*link);
            while (!link->stop) g_main_context_iteration(context, TRUE);
            link->tree = nullptr;
            atk_bridge_adaptor_cleanup();
        }
    }
    g_main_context_pop_thread_default(context);
    g_main_context_release(context);
    end_link(*link, end);
}

class AtkAdapter final : public Adapter {
public:
    explicit AtkAdapter(std::shared_ptr<Link> link) : link_(std::move(link)) {}

    ~AtkAdapter() override {
        link_->forget_host();
        link_->stop = true;
        g_main_context_wakeup(g_main_context_default());
        std::unique_lock<std::mutex> lock(link_->mu);
        // A thread still stuck in a call to the bus is left to end by itself.
        link_->cv.wait_for(lock, STOP_WAIT, [&] { return link_->finished; });
    }

    void publish(Update update) override {
        std::vector<Spoken> spoken;
        for (Announcement& a : update.announcements) {
            std::string id;
            if (update.snapshot && a.node >= 0 && static_cast<std::size_t>(a.node) < update.snapshot->nodes.size())
                id = update.snapshot->nodes[static_cast<std::size_t>(a.node)].id;
            spoken.push_back(Spoken{std::move(a.text), a.urgency, std::move(id)});
        }
        bool post_now = false;
        {
            std::lock_guard<std::mutex> lock(link_->mu);
            if (link_->state == LinkState::Failed || link_->state == LinkState::Stopped) return;
            // What the GLib thread has not applied yet gives way to the newer
            // snapshot; the tree compares with what it applied last.
            if (update.snapshot) link_->snapshot = std::move(update.snapshot);
            for (Spoken& s : spoken) link_->spoken.push_back(std::move(s));
            if (link_->state == LinkState::Ready && !link_->apply_queued) {
                link_->apply_queued = true;
                post_now = true;
            }
        }
        if (post_now) post(link_, apply_published);
    }

    bool key_event(const KeyEvent& key) override {
        if (link_->key_listeners == 0) return false;
        auto job = std::make_shared<KeyJob>();
        job->key = key;
        bool first = false;
        bool post_now = false;
        {
            std::lock_guard<std::mutex> lock(link_->mu);
            if (link_->state != LinkState::Ready || link_->keys.size() >= KEY_BACKLOG) return false;
            first = link_->keys.empty();
            link_->keys.push_back(job);
            if (!link_->keys_queued) {
                link_->keys_queued = true;
                post_now = true;
            }
        }
        if (post_now) post(link_, deliver_keys);
        // Behind a key the screen reader has not answered yet the window
        // does not wait: a hung screen reader holds up one key, not each.
        if (!first) return false;
        std::unique_lock<std::mutex> lock(link_->mu);
        link_->cv.wait_for(lock, link_->options.key_wait, [&] { return job->done; });
        return job->done && job->consumed;
    }

    bool active() const override {
        std::lock_guard<std::mutex> lock(link_->mu);
        return link_->state == LinkState::Starting || link_->state == LinkState::Ready;
    }

private:
    std::shared_ptr<Link> link_;
};

bool present(const char* name) {
    std::optional<std::string> value = env_raw(name);
    return value && !value->empty();
}

}  // namespace

std::unique_ptr<Adapter> make_atk_adapter(Host host, AtkOptions options) {
    if (!present("DBUS_SESSION_BUS_ADDRESS") && !present("AT_SPI_BUS_ADDRESS")) {
        if (host.log)
            host.log("accessibility: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set): " +
                     std::string(CANNOT_READ));
        return null_adapter();
    }
    bool expected = false;
    if (!adapter_alive.compare_exchange_strong(expected, true)) {
        if (host.log) host.log("accessibility: another adapter publishes this program's tree: this one stays empty");
        return null_adapter();
    }
    auto link = std::make_shared<Link>(std::move(host), options);
    Result<void> started = start_named_thread("vorna-a11y", [link] { run_glib(link); });
    if (!started) {
        adapter_alive = false;
        link->log("accessibility: " + started.error() + ": " + std::string(CANNOT_READ));
        return null_adapter();
    }
    return std::make_unique<AtkAdapter>(std::move(link));
}

std::unique_ptr<Adapter> make_adapter(Host host) { return make_atk_adapter(std::move(host), AtkOptions{}); }

}  // namespace vorna::a11y
