// A window's model without the window: a synthetic screen published to the
// ATK adapter from this program's main thread (its "frame"), changed by
// commands on standard input, for atk_client.py to read over AT-SPI.
//
//   vorna_atk_tree [--key-wait-ms N] [--notice-ms N]
//
// Commands, one a line:
//   tab | backtab | focus ID          move the keyboard ring
//   status ID TEXT                    a status text changes and is announced
//   alert TEXT                        an announcement of no node (assertive)
//   rename ID TEXT                    a name changes, unannounced
//   enable ID | disable ID
//   check ID on|off | offscreen ID on|off
//   remove ID                         the node and what stands under it go
//   add-viewer UID NAME               a viewer's row (and its kick button) comes
//   move X Y                          the window's client area moves on the screen
//   window on|off                     the window gains or loses the input focus
//   republish                         the same model once more
//   key press|release KEYSYM KEYCODE MODS [TEXT]
//   active | sync | quit
// Output lines: READY; LOG text (the host's log); ACTION id kind (a screen
// reader's request, carried out by the frame); FOCUS id; KEY press|release
// keysym consumed=0|1; ACTIVE 0|1; SYNC.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/atk/atk_adapter.h"

namespace {

using namespace vorna::a11y;

std::mutex out_mu;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(out_mu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Item {
    Node node;
    std::string parent;  // the parent's id; empty for the window
};

Item item(std::string id, Role role, std::string name, std::string parent, Bounds b) {
    Item it;
    it.node.id = std::move(id);
    it.node.role = role;
    it.node.name = std::move(name);
    it.node.bounds = b;
    it.parent = std::move(parent);
    return it;
}

Item control(std::string id, Role role, std::string name, std::string parent, Bounds b, Action action) {
    Item it = item(std::move(id), role, std::move(name), std::move(parent), b);
    it.node.action = action;
    it.node.state.focusable = true;
    it.node.state.checkable = action == Action::Toggle;
    return it;
}

// The screen: a window, a home card with its viewers (the second scrolled
// out of view), a reachability card with a switch, a check box, the primary
// button, a disabled button and a status text, the gear and a link.
std::vector<Item> initial_screen() {
    std::vector<Item> s;
    s.push_back(item("window", Role::Window, "VornaLink", "", {0, 0, 800, 620}));
    s.push_back(item("card.home", Role::Group, "Home", "window", {20, 20, 780, 300}));
    s.push_back(item("home.logo", Role::Image, "VornaLink logo", "card.home", {40, 40, 104, 104}));
    Item chip = item("home.chip", Role::StatusText, "Signed in", "card.home", {600, 40, 760, 70});
    chip.node.live = Live::Polite;
    s.push_back(chip);
    s.push_back(item("home.viewers", Role::List, "Viewers", "card.home", {40, 120, 760, 280}));
    s.push_back(item("home.viewer.u-1", Role::ListItem, "Ann", "home.viewers", {40, 120, 760, 160}));
    Item kick = control("home.viewer.u-1.kick", Role::Button, "Kick Ann", "home.viewer.u-1",
                        {600.6f, 124.4f, 740.2f, 156.5f}, Action::Press);
    kick.node.description = "Remove Ann from the session";
    s.push_back(kick);
    Item bob = item("home.viewer.u-2", Role::ListItem, "Bob", "home.viewers", {40, 290, 760, 330});
    bob.node.state.offscreen = true;
    s.push_back(bob);
    Item kick_bob = control("home.viewer.u-2.kick", Role::Button, "Kick Bob", "home.viewer.u-2",
                            {600, 294, 740, 326}, Action::Press);
    kick_bob.node.state.offscreen = true;
    s.push_back(kick_bob);
    s.push_back(item("card.reach", Role::Group, "Reachability", "window", {20, 320, 780, 600}));
    Item remote = control("reach.remote", Role::Switch, "Let viewers remote access", "card.reach",
                          {40, 340, 400, 370}, Action::Toggle);
    remote.node.state.checked = true;
    s.push_back(remote);
    s.push_back(control("reach.always", Role::CheckBox, "Always reachable for this account", "card.reach",
                        {40, 380, 400, 410}, Action::Toggle));
    Item primary = control("card.primary", Role::Button, "Make reachable", "card.reach", {40, 430, 240, 470},
                           Action::Press);
    primary.node.description = "Ask the service for a session and start the streamer";
    s.push_back(primary);
    Item generate = control("reach.generate", Role::Button, "Generate link", "card.reach", {260, 430, 460, 470},
                            Action::Press);
    generate.node.state.enabled = false;
    generate.node.state.focusable = false;
    s.push_back(generate);
    Item status = item("reach.status", Role::StatusText, "This PC is offline", "card.reach", {40, 490, 760, 520});
    status.node.live = Live::Polite;
    s.push_back(status);
    Item gear = control("home.gear", Role::Button, "Settings", "window", {740, 580, 780, 610}, Action::Press);
    gear.node.description = "Settings";
    s.push_back(gear);
    s.push_back(control("settings.website", Role::Link, "Open website", "window", {40, 580, 200, 610}, Action::Press));
    return s;
}

class Frame {
public:
    Frame(AtkOptions options) : screen_(initial_screen()) {
        if (pipe(wake_) != 0) std::perror("pipe");
        Host host;
        host.app_name = "VornaLink";
        host.request_action = [this](ActionRequest r) {
            {
                std::lock_guard<std::mutex> lock(requests_mu_);
                requests_.push_back(std::move(r));
            }
            char c = 1;
            return write(wake_[1], &c, 1) == 1;
        };
        host.log = [](std::string line) { say("LOG " + line); };
        adapter_ = make_atk_adapter(std::move(host), options);
        publish({});
        say("READY");
    }

    int run() {
        std::string buffer;
        for (;;) {
            pollfd fds[2] = {{0, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                char c[64];
                (void)!read(wake_[0], c, sizeof c);
                carry_out_requests();
            }
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                char c[512];
                ssize_t n = read(0, c, sizeof c);
                if (n <= 0) return 0;
                buffer.append(c, static_cast<std::size_t>(n));
                std::size_t nl;
                while ((nl = buffer.find('\n')) != std::string::npos) {
                    std::string line = buffer.substr(0, nl);
                    buffer.erase(0, nl + 1);
                    if (!command(line)) return 0;
                }
            }
        }
    }

private:
    int find(const std::string& id) const {
        for (std::size_t i = 0; i < screen_.size(); ++i)
            if (screen_[i].node.id == id) return static_cast<int>(i);
        return -1;
    }

    void publish(std::vector<Announcement> announcements) {
        auto snap = std::make_shared<Snapshot>();
        snap->origin_x = origin_x_;
        snap->origin_y = origin_y_;
        snap->serial = ++serial_;
        snap->window_active = window_active_;
        snap->focus = -1;
        for (const Item& it : screen_) {
            Node n = it.node;
            n.parent = it.parent.empty() ? -1 : find(it.parent);
            n.state.focused = n.id == focus_;
            if (n.state.focused) snap->focus = static_cast<int>(snap->nodes.size());
            snap->nodes.push_back(std::move(n));
        }
        Update update;
        update.snapshot = std::move(snap);
        update.announcements = std::move(announcements);
        adapter_->publish(std::move(update));
    }

    void set_focus(const std::string& id) {
        focus_ = id;
        say("FOCUS " + id);
        publish({});
    }

    void step_focus(int direction) {
        std::vector<std::string> ring;
        for (const Item& it : screen_)
            if (it.node.state.focusable && it.node.state.enabled) ring.push_back(it.node.id);
        if (ring.empty()) return;
        int at = -1;
        for (std::size_t i = 0; i < ring.size(); ++i)
            if (ring[i] == focus_) at = static_cast<int>(i);
        int n = static_cast<int>(ring.size());
        int next = at < 0 ? (direction > 0 ? 0 : n - 1) : ((at + direction) % n + n) % n;
        set_focus(ring[static_cast<std::size_t>(next)]);
    }

    void carry_out_requests() {
        std::deque<ActionRequest> requests;
        {
            std::lock_guard<std::mutex> lock(requests_mu_);
            requests.swap(requests_);
        }
        for (const ActionRequest& r : requests) {
            const char* kind = r.kind == ActionRequest::Kind::Press    ? "press"
                               : r.kind == ActionRequest::Kind::Toggle ? "toggle"
                               : r.kind == ActionRequest::Kind::Focus  ? "focus"
                                                                       : "default";
            say(std::string("ACTION ") + r.id + " " + kind);
            int i = find(r.id);
            if (i < 0) continue;
            if (r.kind == ActionRequest::Kind::Toggle) {
                bool& checked = screen_[static_cast<std::size_t>(i)].node.state.checked;
                checked = !checked;
                publish({});
            } else if (r.kind == ActionRequest::Kind::Focus) {
                set_focus(r.id);
            }
        }
    }

    // Removes the item and every item under it.
    void remove(const std::string& id) {
        std::vector<std::string> doomed = {id};
        for (std::size_t k = 0; k < doomed.size(); ++k)
            for (const Item& it : screen_)
                if (it.parent == doomed[k]) doomed.push_back(it.node.id);
        std::erase_if(screen_, [&](const Item& it) {
            return std::find(doomed.begin(), doomed.end(), it.node.id) != doomed.end();
        });
    }

    bool command(const std::string& line) {
        std::istringstream in(line);
        std::string verb, id;
        in >> verb;
        auto rest = [&] {
            std::string r;
            std::getline(in, r);
            if (!r.empty() && r[0] == ' ') r.erase(0, 1);
            return r;
        };
        auto node = [&](const std::string& name) -> Node* {
            int i = find(name);
            return i < 0 ? nullptr : &screen_[static_cast<std::size_t>(i)].node;
        };
        if (verb == "quit") return false;
        if (verb == "tab") step_focus(1);
        else if (verb == "backtab") step_focus(-1);
        else if (verb == "focus") { in >> id; set_focus(id); }
        else if (verb == "status" || verb == "rename") {
            in >> id;
            Node* n = node(id);
            if (n == nullptr) return true;
            n->name = rest();
            std::vector<Announcement> spoken;
            if (verb == "status") spoken.push_back(Announcement{n->name, Live::Polite, find(id)});
            publish(std::move(spoken));
        } else if (verb == "alert") {
            publish({Announcement{rest(), Live::Assertive, -1}});
        } else if (verb == "enable" || verb == "disable") {
            in >> id;
            if (Node* n = node(id)) {
                n->state.enabled = n->state.focusable = verb == "enable";
                publish({});
            }
        } else if (verb == "check" || verb == "offscreen") {
            std::string on;
            in >> id >> on;
            if (Node* n = node(id)) {
                (verb == "check" ? n->state.checked : n->state.offscreen) = on == "on";
                publish({});
            }
        } else if (verb == "remove") {
            in >> id;
            remove(id);
            publish({});
        } else if (verb == "add-viewer") {
            std::string uid;
            in >> uid;
            std::string name = rest();
            int after = find("home.viewers");
            for (std::size_t i = 0; i < screen_.size(); ++i)
                if (screen_[i].node.id.rfind("home.viewer.", 0) == 0) after = static_cast<int>(i);
            float y = 200;
            Item row = item("home.viewer." + uid, Role::ListItem, name, "home.viewers", {40, y, 760, y + 40});
            Item kick = control("home.viewer." + uid + ".kick", Role::Button, "Kick " + name, row.node.id,
                                {600, y + 4, 740, y + 36}, Action::Press);
            screen_.insert(screen_.begin() + after + 1, {row, kick});
            publish({});
        } else if (verb == "move") {
            in >> origin_x_ >> origin_y_;
            publish({});
        } else if (verb == "window") {
            std::string on;
            in >> on;
            window_active_ = on == "on";
            publish({});
        } else if (verb == "republish") {
            publish({});
        } else if (verb == "key") {
            std::string kind, text;
            KeyEvent key;
            in >> kind >> key.keysym >> key.keycode >> key.modifiers;
            key.press = kind == "press";
            key.text = rest();
            bool consumed = adapter_->key_event(key);
            say("KEY " + kind + " " + std::to_string(key.keysym) + " consumed=" + (consumed ? "1" : "0"));
        } else if (verb == "active") {
            say(std::string("ACTIVE ") + (adapter_->active() ? "1" : "0"));
        } else if (verb == "sync") {
            say("SYNC");
        }
        return true;
    }

    std::vector<Item> screen_;
    std::unique_ptr<Adapter> adapter_;
    std::string focus_;
    float origin_x_ = 100, origin_y_ = 50;
    bool window_active_ = true;
    std::uint64_t serial_ = 0;
    int wake_[2] = {-1, -1};
    std::mutex requests_mu_;
    std::deque<ActionRequest> requests_;
};

}  // namespace

int main(int argc, char** argv) {
    AtkOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        int value = std::stoi(argv[i + 1]);
        if (flag == "--key-wait-ms") options.key_wait = std::chrono::milliseconds(value);
        if (flag == "--notice-ms") options.notice_lifetime = std::chrono::milliseconds(value);
    }
    Frame frame(options);
    int rc = frame.run();
    say("EXIT");
    return rc;
}
