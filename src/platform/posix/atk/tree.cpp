// The window's tree of ATK objects, kept in step with the snapshots the
// window publishes, and the events that tell screen readers what changed.
// GLib thread only.
#include <algorithm>
#include <cmath>

#include "platform/posix/atk/tree.h"

namespace vorna::a11y::atk {
namespace {

VornaAccessible* accessible(AtkObject* obj) { return reinterpret_cast<VornaAccessible*>(obj); }

// The element of a vector at an index kept as an int (ATK's indices are).
template <class T>
const T& item_at(const std::vector<T>& items, int index) {
    return items[static_cast<std::size_t>(index)];
}

// What keeps a node's object across snapshots: its id, and for an id that
// stands more than once (which the window avoids) the ordinal of the repeat.
std::vector<std::string> node_keys(const Snapshot& snapshot) {
    std::vector<std::string> keys;
    keys.reserve(snapshot.nodes.size());
    std::unordered_map<std::string, int> seen;
    for (const Node& n : snapshot.nodes) {
        int count = ++seen[n.id];
        keys.push_back(count == 1 ? n.id : n.id + '\n' + std::to_string(count));
    }
    return keys;
}

// A node's parent: one that stands before it, else the window.
int sane_parent(const Snapshot& snapshot, std::size_t index) {
    int p = snapshot.nodes[index].parent;
    return p >= 0 && static_cast<std::size_t>(p) < index ? p : 0;
}

void notify_state(AtkObject* obj, AtkStateType state, bool on) {
    atk_object_notify_state_change(obj, state, on ? TRUE : FALSE);
}

void emit_state_changes(AtkObject* obj, const State& before, const State& after) {
    if (before.enabled != after.enabled) {
        notify_state(obj, ATK_STATE_ENABLED, after.enabled);
        notify_state(obj, ATK_STATE_SENSITIVE, after.enabled);
    }
    if (before.focusable != after.focusable) notify_state(obj, ATK_STATE_FOCUSABLE, after.focusable);
    if (before.checkable != after.checkable) notify_state(obj, ATK_STATE_CHECKABLE, after.checkable);
    if (before.checked != after.checked) notify_state(obj, ATK_STATE_CHECKED, after.checked);
    if (before.offscreen != after.offscreen) notify_state(obj, ATK_STATE_SHOWING, !after.offscreen);
}

gint char_count(const std::string& text) { return static_cast<gint>(g_utf8_strlen(text.c_str(), -1)); }

// A text's change as a screen reader's text interface sees it: all of the
// old text removed, all of the new one inserted.
void emit_text_change(AtkObject* obj, const std::string& before, const std::string& after) {
    if (!before.empty()) g_signal_emit_by_name(obj, "text-remove", 0, char_count(before), before.c_str());
    if (!after.empty()) g_signal_emit_by_name(obj, "text-insert", 0, char_count(after), after.c_str());
}

bool same_rect(const AtkRectangle& a, const AtkRectangle& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

struct ChildMove {
    AtkObject* parent;
    int index;
    AtkObject* child;
};

}  // namespace

AtkRole atk_role(Role role) {
    switch (role) {
        case Role::Window: return ATK_ROLE_FRAME;
        case Role::Group: return ATK_ROLE_PANEL;
        case Role::Dialog: return ATK_ROLE_DIALOG;
        case Role::Button: return ATK_ROLE_PUSH_BUTTON;
        case Role::Switch: return ATK_ROLE_TOGGLE_BUTTON;  // this ATK has no switch role
        case Role::CheckBox: return ATK_ROLE_CHECK_BOX;
        case Role::Link: return ATK_ROLE_LINK;
        case Role::StaticText: return ATK_ROLE_LABEL;
        case Role::StatusText: return ATK_ROLE_STATUSBAR;
        case Role::Image: return ATK_ROLE_IMAGE;
        case Role::List: return ATK_ROLE_LIST;
        case Role::ListItem: return ATK_ROLE_LIST_ITEM;
    }
    return ATK_ROLE_UNKNOWN;
}

ObjectType object_type(const Snapshot& snapshot, std::size_t index) {
    if (index == 0) return ObjectType::Frame;
    const Node& n = snapshot.nodes[index];
    if (n.role == Role::StaticText || n.role == Role::StatusText) return ObjectType::Text;
    return n.action != Action::None ? ObjectType::Control : ObjectType::Plain;
}

int focus_of(const Snapshot& snapshot) {
    const int count = static_cast<int>(snapshot.nodes.size());
    if (snapshot.focus >= 0 && snapshot.focus < count) return snapshot.focus;
    for (int i = 0; i < count; ++i)
        if (snapshot.nodes[static_cast<std::size_t>(i)].state.focused) return i;
    return -1;
}

AtkRectangle window_rect(const Bounds& b) {
    AtkRectangle r;
    r.x = static_cast<gint>(std::lround(b.x0));
    r.y = static_cast<gint>(std::lround(b.y0));
    r.width = static_cast<gint>(std::lround(b.x1)) - r.x;
    r.height = static_cast<gint>(std::lround(b.y1)) - r.y;
    return r;
}

AtkRectangle screen_rect(const Snapshot& snapshot, const Node& node) {
    AtkRectangle r = window_rect(node.bounds);
    r.x += static_cast<gint>(std::lround(snapshot.origin_x));
    r.y += static_cast<gint>(std::lround(snapshot.origin_y));
    return r;
}

Tree::Tree(TreeHost host) : host_(std::move(host)), snap_(std::make_shared<Snapshot>()) {
    app_ = new_accessible(this, ObjectType::Plain, ObjectKind::App, -1, ATK_ROLE_APPLICATION, "");
    frame_ = new_accessible(this, ObjectType::Frame, ObjectKind::Node, 0, ATK_ROLE_FRAME, "");
    objects_ = {frame_};
    parents_ = {-1};
    children_ = {{}};
    index_in_parent_ = {0};
    install_util(this);
}

Tree::~Tree() {
    install_util(nullptr);
    if (notice_timer_ != 0) g_source_remove(notice_timer_);
    // The bridge may hold references a while longer: the objects then
    // answer as gone.
    std::vector<AtkObject*> owned = {app_, frame_};
    if (notice_ != nullptr) owned.push_back(notice_);
    for (auto& [key, obj] : by_key_) owned.push_back(obj);
    for (AtkObject* obj : owned) {
        accessible(obj)->tree = nullptr;
        g_object_unref(obj);
    }
}

const Node* Tree::node(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= snap_->nodes.size()) return nullptr;
    return &snap_->nodes[static_cast<std::size_t>(index)];
}

int Tree::child_count(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return 0;
    int count = static_cast<int>(children_[static_cast<std::size_t>(index)].size());
    return index == 0 && notice_ != nullptr ? count + 1 : count;
}

AtkObject* Tree::child(int index, int k) const {
    if (index < 0 || static_cast<std::size_t>(index) >= children_.size() || k < 0) return nullptr;
    const std::vector<int>& kids = children_[static_cast<std::size_t>(index)];
    if (static_cast<std::size_t>(k) < kids.size()) return item_at(objects_, item_at(kids, k));
    if (index == 0 && static_cast<std::size_t>(k) == kids.size()) return notice_;
    return nullptr;
}

int Tree::index_in_parent(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= index_in_parent_.size()) return -1;
    return index_in_parent_[static_cast<std::size_t>(index)];
}

int Tree::parent_index(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= parents_.size()) return -1;
    return parents_[static_cast<std::size_t>(index)];
}

AtkObject* Tree::parent_of(int index) const {
    if (index == 0) return app_;
    int p = parent_index(index);
    return p >= 0 ? objects_[static_cast<std::size_t>(p)] : nullptr;
}

bool Tree::request(ActionRequest request) const { return host_.request && host_.request(std::move(request)); }

void Tree::apply(std::shared_ptr<const Snapshot> next, const std::vector<Spoken>& spoken) {
    if (!next) next = snap_;  // announcements alone
    const std::shared_ptr<const Snapshot> before = snap_;
    const std::vector<AtkObject*> objects_before = objects_;
    const std::vector<int> parents_before = parents_;
    const std::vector<int> index_before = index_in_parent_;
    const int focus_before = focus_;
    const Snapshot& s = *next;
    const std::size_t count = std::max<std::size_t>(1, s.nodes.size());

    // Each node keeps the object of its id; a node that came, or whose
    // object needs other interfaces now, gets a new one.
    const std::vector<std::string> keys = node_keys(s);
    std::unordered_map<std::string, AtkObject*> by_key;
    std::vector<AtkObject*> objects(count, nullptr);
    objects[0] = frame_;
    std::vector<int> was(count, -1);  // a kept node's index in `before`
    if (!before->nodes.empty()) was[0] = 0;
    for (std::size_t i = 1; i < s.nodes.size(); ++i) {
        ObjectType type = object_type(s, i);
        AtkObject* obj = nullptr;
        auto it = by_key_.find(keys[i]);
        if (it != by_key_.end() && accessible(it->second)->type == type) {
            obj = it->second;
            was[i] = accessible(obj)->index;
            by_key_.erase(it);
        } else {
            obj = new_accessible(this, type, ObjectKind::Node, static_cast<int>(i), atk_role(s.nodes[i].role),
                                 s.nodes[i].id);
        }
        by_key.emplace(keys[i], obj);
        objects[i] = obj;
    }
    std::vector<AtkObject*> gone;  // what is left of the old objects
    gone.reserve(by_key_.size());
    for (auto& [key, obj] : by_key_) gone.push_back(obj);
    std::sort(gone.begin(), gone.end(),
              [](AtkObject* a, AtkObject* b) { return accessible(a)->index < accessible(b)->index; });

    snap_ = std::move(next);
    objects_ = std::move(objects);
    by_key_ = std::move(by_key);
    parents_.assign(count, 0);
    parents_[0] = -1;
    children_.assign(count, {});
    index_in_parent_.assign(count, 0);
    for (std::size_t i = 1; i < s.nodes.size(); ++i) {
        int p = sane_parent(s, i);
        parents_[i] = p;
        index_in_parent_[i] = static_cast<int>(children_[static_cast<std::size_t>(p)].size());
        children_[static_cast<std::size_t>(p)].push_back(static_cast<int>(i));
    }
    focus_ = focus_of(s);
    std::vector<int> gone_index(gone.size());
    for (std::size_t g = 0; g < gone.size(); ++g) {
        gone_index[g] = accessible(gone[g])->index;
        accessible(gone[g])->index = -1;
    }
    for (std::size_t i = 0; i < objects_.size(); ++i) accessible(objects_[i])->index = static_cast<int>(i);
    if (!s.nodes.empty()) {
        const gchar* frame_id = atk_object_get_accessible_id(frame_);
        if (frame_id == nullptr || s.nodes[0].id != frame_id)
            atk_object_set_accessible_id(frame_, s.nodes[0].id.c_str());
    }

    // Children that went (highest index first, so that each index is right
    // for a client that removes them one by one), then those that came.
    auto stands = [](AtkObject* obj) { return accessible(obj)->index >= 0; };
    std::vector<ChildMove> removed, added;
    for (std::size_t g = 0; g < gone.size(); ++g) {
        // Under a parent that went too, the parent's removal says it all.
        AtkObject* parent = item_at(objects_before, item_at(parents_before, gone_index[g]));
        if (stands(parent)) removed.push_back({parent, item_at(index_before, gone_index[g]), gone[g]});
    }
    for (std::size_t i = 1; i < s.nodes.size(); ++i) {
        AtkObject* parent = objects_[static_cast<std::size_t>(parents_[i])];
        if (was[i] >= 0) {
            AtkObject* old_parent = item_at(objects_before, item_at(parents_before, was[i]));
            if (old_parent == parent) continue;
            if (stands(old_parent)) removed.push_back({old_parent, item_at(index_before, was[i]), objects_[i]});
        }
        added.push_back({parent, index_in_parent_[i], objects_[i]});
    }
    std::stable_sort(removed.begin(), removed.end(),
                     [](const ChildMove& a, const ChildMove& b) { return a.index > b.index; });
    for (const ChildMove& r : removed) g_signal_emit_by_name(r.parent, "children-changed::remove", r.index, r.child);
    for (AtkObject* obj : gone) notify_state(obj, ATK_STATE_DEFUNCT, true);
    for (const ChildMove& a : added) g_signal_emit_by_name(a.parent, "children-changed::add", a.index, a.child);

    // What changed on the nodes that stayed. The frame before the first
    // snapshot is a blank node named after the program.
    Node blank_frame;
    blank_frame.name = host_.app_name;
    for (std::size_t i = 0; i < s.nodes.size(); ++i) {
        if (i != 0 && was[i] < 0) continue;
        const Node& a = was[i] >= 0 ? before->nodes[static_cast<std::size_t>(was[i])] : blank_frame;
        const Node& b = s.nodes[i];
        AtkObject* obj = objects_[i];
        if (i != 0 && a.role != b.role) atk_object_set_role(obj, atk_role(b.role));
        const std::string& name_a = i == 0 && a.name.empty() ? host_.app_name : a.name;
        const std::string& name_b = i == 0 && b.name.empty() ? host_.app_name : b.name;
        if (name_a != name_b) {
            if (accessible(obj)->type == ObjectType::Text) emit_text_change(obj, name_a, name_b);
            g_object_notify(G_OBJECT(obj), "accessible-name");
        }
        if (a.description != b.description) g_object_notify(G_OBJECT(obj), "accessible-description");
        emit_state_changes(obj, a.state, b.state);
        AtkRectangle ra = was[i] >= 0 ? screen_rect(*before, a) : AtkRectangle{0, 0, 0, 0};
        AtkRectangle rb = screen_rect(s, b);
        if (!same_rect(ra, rb)) g_signal_emit_by_name(obj, "bounds-changed", &rb);
    }
    if (before->window_active != s.window_active) {
        notify_state(frame_, ATK_STATE_ACTIVE, s.window_active);
        g_signal_emit_by_name(frame_, s.window_active ? "activate" : "deactivate");
    }

    AtkObject* focus_a = focus_before >= 0 ? objects_before[static_cast<std::size_t>(focus_before)] : nullptr;
    AtkObject* focus_b = focus_ >= 0 ? objects_[static_cast<std::size_t>(focus_)] : nullptr;
    if (focus_a != focus_b) {
        if (focus_a != nullptr && stands(focus_a)) notify_state(focus_a, ATK_STATE_FOCUSED, false);
        if (focus_b != nullptr) notify_state(focus_b, ATK_STATE_FOCUSED, true);
    }

    for (AtkObject* obj : gone) g_object_unref(obj);
    speak(spoken);
}

void Tree::announce_window() {
    if (snap_->window_active) g_signal_emit_by_name(frame_, "activate");
}

// Each text is announced from its node (object:announcement) and shown as
// a notification, which screen readers that ignore announcements outside
// web pages still speak.
void Tree::speak(const std::vector<Spoken>& spoken) {
    for (const Spoken& sp : spoken) {
        if (sp.text.empty()) continue;
        AtkObject* source = frame_;
        if (!sp.node_id.empty()) {
            auto it = by_key_.find(sp.node_id);
            if (it != by_key_.end()) source = it->second;
        }
        g_signal_emit_by_name(source, "announcement", sp.text.c_str());
        show_notice(sp);
    }
}

void Tree::show_notice(const Spoken& spoken) {
    drop_notice();
    notice_text_ = spoken.text;
    notice_urgency_ = spoken.urgency == Live::Assertive ? Live::Assertive : Live::Polite;
    notice_ = new_accessible(this, ObjectType::Plain, ObjectKind::Notice, -1, ATK_ROLE_NOTIFICATION, "");
    g_signal_emit_by_name(frame_, "children-changed::add", child_count(0) - 1, notice_);
    notify_state(notice_, ATK_STATE_SHOWING, true);
    auto ms = static_cast<guint>(std::max<long long>(1, host_.notice_lifetime.count()));
    notice_timer_ = g_timeout_add(ms, &Tree::notice_expired, this);
}

gboolean Tree::notice_expired(gpointer tree) {
    auto* self = static_cast<Tree*>(tree);
    self->notice_timer_ = 0;
    self->drop_notice();
    return G_SOURCE_REMOVE;
}

void Tree::drop_notice() {
    if (notice_ == nullptr) return;
    if (notice_timer_ != 0) {
        g_source_remove(notice_timer_);
        notice_timer_ = 0;
    }
    AtkObject* obj = notice_;
    const int index = child_count(0) - 1;
    notify_state(obj, ATK_STATE_SHOWING, false);
    notice_ = nullptr;
    g_signal_emit_by_name(frame_, "children-changed::remove", index, obj);
    notify_state(obj, ATK_STATE_DEFUNCT, true);
    g_object_unref(obj);
}

guint Tree::add_key_listener(AtkKeySnoopFunc listener, gpointer data) {
    if (listener == nullptr) return 0;
    guint id = next_key_listener_++;
    key_listeners_[id] = {listener, data};
    if (host_.key_listeners) host_.key_listeners(key_listeners_.size());
    return id;
}

void Tree::remove_key_listener(guint id) {
    key_listeners_.erase(id);
    if (host_.key_listeners) host_.key_listeners(key_listeners_.size());
}

bool Tree::deliver_key(const KeyEvent& key) {
    // ATK's modifier mask is X's: Shift, Lock, Control, Mod1 (Alt), ..., Mod4 (Super).
    guint state = 0;
    if (key.modifiers & 1u) state |= 1u << 0;
    if (key.modifiers & 2u) state |= 1u << 2;
    if (key.modifiers & 4u) state |= 1u << 3;
    if (key.modifiers & 8u) state |= 1u << 6;
    std::string text = key.text;
    AtkKeyEventStruct event{};
    event.type = key.press ? ATK_KEY_EVENT_PRESS : ATK_KEY_EVENT_RELEASE;
    event.state = state;
    event.keyval = static_cast<guint>(key.keysym);
    event.length = static_cast<gint>(text.size());
    event.string = text.data();
    event.keycode = static_cast<guint16>(key.keycode);
    event.timestamp = static_cast<guint32>(g_get_monotonic_time() / 1000);
    // A copy: a listener may take itself away.
    const auto listeners = key_listeners_;
    bool consumed = false;
    for (const auto& [id, listener] : listeners)
        if (listener.first(&event, listener.second) != 0) consumed = true;
    return consumed;
}

}  // namespace vorna::a11y::atk
