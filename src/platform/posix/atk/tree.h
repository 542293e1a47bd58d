// The ATK side of the POSIX screen-reader adapter: the objects of the
// window's tree and the tree that keeps them. Everything declared here runs
// on the adapter's GLib thread, the one that owns GLib's main context and
// atk-bridge with it.
#pragma once

#include <atk/atk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/accessibility.h"

namespace vorna::a11y::atk {

class Tree;

// What an object of ours stands for.
enum class ObjectKind : std::uint8_t {
    App,     // the root: the program
    Node,    // a node of the snapshot (node 0, the window, is the frame)
    Notice,  // the short-lived notification of an announcement
};

// Which interfaces its class implements beside AtkObject and AtkComponent.
enum class ObjectType : std::uint8_t {
    Plain,
    Control,  // AtkAction: the node has a default action
    Text,     // AtkText: a static or status text
    Frame,    // AtkWindow: the window
};

// The instance of each of our classes.
struct VornaAccessible {
    AtkObject parent;
    Tree* tree;
    ObjectKind kind;
    ObjectType type;
    int index;  // a Node's index in the tree's snapshot; -1 once it went away
};

// A new object with one reference, the caller's.
AtkObject* new_accessible(Tree* tree, ObjectType type, ObjectKind kind, int index, AtkRole role,
                          const std::string& id);

// Points ATK's utility class (the root, the toolkit's name, the key event
// listeners atk-bridge registers) at `tree`; nullptr puts ATK's own back.
void install_util(Tree* tree);

// A text to speak, with the id of the node it came from (empty: none).
struct Spoken {
    std::string text;
    Live urgency = Live::Polite;
    std::string node_id;
};

struct TreeHost {
    std::string app_name;
    std::function<bool(ActionRequest)> request;     // a screen reader's request for the window
    std::function<void(std::size_t)> key_listeners;  // how many key listeners there are now
    std::chrono::milliseconds notice_lifetime{4000};
};

AtkRole atk_role(Role role);
ObjectType object_type(const Snapshot& snapshot, std::size_t index);
// The node with the keyboard ring, or -1.
int focus_of(const Snapshot& snapshot);
// A node's rectangle in whole pixels of the window, and of the screen.
AtkRectangle window_rect(const Bounds& bounds);
AtkRectangle screen_rect(const Snapshot& snapshot, const Node& node);

class Tree {
public:
    explicit Tree(TreeHost host);
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Brings the objects to `snapshot` (a node keeps its object for as long
    // as its id stays), emits the events of what changed since the snapshot
    // applied before, then speaks `spoken`.
    void apply(std::shared_ptr<const Snapshot> snapshot, const std::vector<Spoken>& spoken);
    // window:activate for the frame, once the bridge is up, when the window
    // is active.
    void announce_window();
    // Runs the key listeners; true when one of them took the key.
    bool deliver_key(const KeyEvent& key);

    // What the objects answer from.
    AtkObject* app() const { return app_; }
    AtkObject* frame() const { return frame_; }
    const std::string& app_name() const { return host_.app_name; }
    const Snapshot& snapshot() const { return *snap_; }
    const Node* node(int index) const;
    int focus() const { return focus_; }
    int child_count(int index) const;
    AtkObject* child(int index, int k) const;
    int index_in_parent(int index) const;
    int parent_index(int index) const;  // -1 for the frame
    AtkObject* parent_of(int index) const;
    bool is_notice(AtkObject* obj) const { return obj != nullptr && obj == notice_; }
    const std::string& notice_text() const { return notice_text_; }
    Live notice_urgency() const { return notice_urgency_; }
    bool request(ActionRequest request) const;

    guint add_key_listener(AtkKeySnoopFunc listener, gpointer data);
    void remove_key_listener(guint id);

private:
    void speak(const std::vector<Spoken>& spoken);
    void show_notice(const Spoken& spoken);
    void drop_notice();
    static gboolean notice_expired(gpointer tree);

    TreeHost host_;
    std::shared_ptr<const Snapshot> snap_;
    AtkObject* app_ = nullptr;
    AtkObject* frame_ = nullptr;
    std::vector<AtkObject*> objects_;                        // by node index; [0] the frame
    std::unordered_map<std::string, AtkObject*> by_key_;  // every node's object but the frame's, one reference each
    std::vector<int> parents_;                            // by node index; -1 for the frame
    std::vector<std::vector<int>> children_;              // by node index
    std::vector<int> index_in_parent_;
    int focus_ = -1;
    AtkObject* notice_ = nullptr;
    std::string notice_text_;
    Live notice_urgency_ = Live::Polite;
    guint notice_timer_ = 0;
    std::map<guint, std::pair<AtkKeySnoopFunc, gpointer>> key_listeners_;
    guint next_key_listener_ = 1;
};

}  // namespace vorna::a11y::atk
