// The model of the screen: built while the frame draws, put in reading order
// at its end, compared with the last published one after it.
#include "bin/ui/screen_model.h"

#include "bin/ui/context_hooks.h"

#include <imgui_internal.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace vorna::ui {
namespace {

// Marks this module's hooks among the context's hooks.
constexpr ImGuiID MODEL_HOOKS = 0x564d4f44;

struct Built {
    a11y::Node node;  // parent: index into the frame's built nodes
    // Where it lies with every region scrolled to its top: what the reading
    // order goes by, so that scrolling never changes it.
    a11y::Bounds place;
    ImGuiID control = 0;
    bool container = false;
    bool spans_children = false;  // its bounds are what it holds
    bool block = false;           // a container without a node: its children stand in its place
    bool kept = true;
};

// A live text's last words, also while covered: what a change is measured
// against.
struct LiveText {
    std::string id;
    std::string text;
    std::uint64_t seen = 0;
};

bool is_container(a11y::Role role) {
    switch (role) {
        case a11y::Role::Window:
        case a11y::Role::Group:
        case a11y::Role::Dialog:
        case a11y::Role::List:
        case a11y::Role::ListItem: return true;
        default: return false;
    }
}

a11y::Action action_of(a11y::Role role) {
    switch (role) {
        case a11y::Role::Button:
        case a11y::Role::Link: return a11y::Action::Press;
        case a11y::Role::Switch:
        case a11y::Role::CheckBox: return a11y::Action::Toggle;
        default: return a11y::Action::None;
    }
}

void assign(std::string& out, const Join& text) {
    out.assign(text.head);
    out.append(text.tail);
}

bool equals(const std::string& s, const Join& text) {
    return s.size() == text.head.size() + text.tail.size() && s.starts_with(text.head) && s.ends_with(text.tail);
}

a11y::Bounds to_bounds(const Rect& r) { return a11y::Bounds{r.min.x, r.min.y, r.max.x, r.max.y}; }

a11y::Bounds joined(const a11y::Bounds& a, const a11y::Bounds& b) {
    if (a.x1 <= a.x0 && a.y1 <= a.y0) return b;  // nothing yet
    return a11y::Bounds{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The rectangle r of the current region as it lies with the region and
// those around it scrolled to their tops.
a11y::Bounds unscrolled(const Rect& r) {
    ImVec2 scroll(0.0f, 0.0f);
    for (const ImGuiWindow* w = ImGui::GetCurrentWindowRead(); w != nullptr; w = w->ParentWindow) {
        scroll.x += w->Scroll.x;
        scroll.y += w->Scroll.y;
    }
    return a11y::Bounds{r.min.x + scroll.x, r.min.y + scroll.y, r.max.x + scroll.x, r.max.y + scroll.y};
}

a11y::Bounds scaled(const a11y::Bounds& b, float s) { return a11y::Bounds{b.x0 * s, b.y0 * s, b.x1 * s, b.y1 * s}; }

float middle(const a11y::Bounds& b) { return (b.y0 + b.y1) * 0.5f; }

// The node as published: everything but the bounds as it is, the bounds in
// pixels.
bool same_published(const a11y::Node& shown, const a11y::Node& published, float scale) {
    return shown.id == published.id && shown.role == published.role && shown.name == published.name &&
           shown.description == published.description && shown.state == published.state &&
           scaled(shown.bounds, scale) == published.bounds && shown.parent == published.parent &&
           shown.action == published.action && shown.live == published.live;
}

struct Model {
    bool on = true;
    std::shared_ptr<ActionQueue> actions = std::make_shared<ActionQueue>();
    std::optional<a11y::ActionRequest> request;  // this frame's, until carried out

    std::vector<ImRect> covers;  // of the open CoveredControls scopes

    // This frame's nodes in drawing order (the first the window); the
    // strings keep their storage from frame to frame.
    std::vector<Built> built;
    std::size_t count = 0;
    std::vector<int> open;  // the containers being drawn, innermost last

    // The last finished frame in reading order, and the one before it.
    std::vector<a11y::Node> shown;
    std::vector<ImGuiID> shown_controls;  // of each shown node; 0 for none
    int shown_focus = -1;
    std::vector<a11y::Node> before;
    std::vector<ImGuiID> before_controls;
    std::vector<ImGuiID> control_order;
    std::uint64_t frames = 0;  // finished

    std::vector<LiveText> live;
    std::vector<a11y::Announcement> announcements;  // of the last finished frame
    std::string scratch_id;

    std::shared_ptr<const a11y::Snapshot> published;
    std::uint64_t serial = 0;

    // Scratch of the reading order.
    std::vector<int> held;
    std::vector<char> all_off;
    std::vector<int> child_start;
    std::vector<int> children;
    std::vector<int> fill;
    std::vector<int> order;
    std::vector<int> stack;
    std::vector<int> out_index;

    Built& add(const NodeId& id, a11y::Role role, const Join& name, const Join& description) {
        if (count == built.size()) built.emplace_back();
        Built& b = built[count++];
        assign(b.node.id, id);
        b.node.role = role;
        assign(b.node.name, name);
        assign(b.node.description, description);
        b.node.state = a11y::State{};
        b.node.bounds = a11y::Bounds{};
        b.place = a11y::Bounds{};
        b.node.parent = open.empty() ? -1 : open.back();
        b.node.action = a11y::Action::None;
        b.node.live = a11y::Live::Off;
        b.control = 0;
        b.container = false;
        b.spans_children = false;
        b.block = false;
        b.kept = true;
        return b;
    }

    // Whether bb in the current window lies under a cover where the region
    // shows it, or would show it once scrolled to it (at the nearer edge of
    // the view; the content reaches that far, so the scroll can).
    bool covered(const ImGuiWindow& window, const ImRect& bb) const {
        if (covers.empty()) return false;
        const ImRect& view = window.ClipRect;
        float dy = 0.0f;
        if (bb.Min.y < view.Min.y) {
            dy = view.Min.y - bb.Min.y;
        } else if (bb.Max.y > view.Max.y) {
            dy = std::max(view.Max.y - bb.Max.y, view.Min.y - bb.Min.y);
        }
        ImRect at = bb;
        at.Translate(ImVec2(0.0f, dy));
        return std::any_of(covers.begin(), covers.end(), [&](const ImRect& c) { return at.Overlaps(c); });
    }

    LiveText* live_text(std::string_view id) {
        for (LiveText& l : live) {
            if (l.id == id) return &l;
        }
        return nullptr;
    }

    void remember(std::string_view id, const Join& text) {
        LiveText* l = live_text(id);
        if (l == nullptr) {
            live.emplace_back();
            l = &live.back();
            l->id.assign(id);
        }
        assign(l->text, text);
        l->seen = frames + 1;
    }

    void start_frame(const ImGuiContext& g) {
        count = 0;
        open.clear();
        covers.clear();
        request = actions->pop();
        if (!on) return;
        Built& root = add(NodeId("window"), a11y::Role::Window, {}, {});
        root.container = true;
        root.node.bounds = root.place = a11y::Bounds{0.0f, 0.0f, g.IO.DisplaySize.x, g.IO.DisplaySize.y};
        open.push_back(0);
    }

    void finish(const ImGuiContext& g);
    void sort_line_order(std::vector<int>::iterator first, std::vector<int>::iterator last) const;
    void announce();
};

// Reading order of siblings: by their tops; those whose top lies above the
// middle of the first of a line are on that line, read left to right.
void Model::sort_line_order(std::vector<int>::iterator first, std::vector<int>::iterator last) const {
    const auto bounds = [&](int i) -> const a11y::Bounds& { return built[static_cast<std::size_t>(i)].place; };
    std::sort(first, last, [&](int a, int b) {
        const a11y::Bounds &x = bounds(a), &y = bounds(b);
        return x.y0 != y.y0 ? x.y0 < y.y0 : x.x0 < y.x0;
    });
    for (auto line = first; line != last;) {
        const float mid = middle(bounds(*line));
        auto end = line + 1;
        while (end != last && bounds(*end).y0 < mid) ++end;
        std::sort(line, end, [&](int a, int b) {
            const a11y::Bounds &x = bounds(a), &y = bounds(b);
            return x.x0 != y.x0 ? x.x0 < y.x0 : x.y0 < y.y0;
        });
        line = end;
    }
}

void Model::finish(const ImGuiContext& g) {
    request.reset();  // a request nothing drawn carried out does nothing
    std::swap(before, shown);
    std::swap(before_controls, shown_controls);
    shown_controls.clear();
    control_order.clear();
    announcements.clear();
    shown_focus = -1;
    if (!on || count == 0) {
        shown.clear();
        ++frames;
        return;
    }
    const int n = static_cast<int>(count);
    const auto at = [&](int i) -> Built& { return built[static_cast<std::size_t>(i)]; };

    // A container left with nothing is dropped (a covered card), one
    // without bounds of its own spans what it holds, and one is off screen
    // when all it holds is. Children come after their parents, so one pass
    // from the end sees every child before its container.
    held.assign(static_cast<std::size_t>(n), 0);
    all_off.assign(static_cast<std::size_t>(n), 1);
    for (int i = n - 1; i > 0; --i) {
        Built& b = at(i);
        const auto self = static_cast<std::size_t>(i);
        if (b.container) {
            b.kept = held[self] > 0;
            b.node.state.offscreen = all_off[self] != 0;
        }
        if (!b.kept) continue;
        const auto up = static_cast<std::size_t>(b.node.parent);
        ++held[up];
        if (!b.node.state.offscreen) all_off[up] = 0;
        Built& parent = at(b.node.parent);
        if (!parent.spans_children) continue;
        parent.node.bounds = joined(parent.node.bounds, b.node.bounds);
        parent.place = joined(parent.place, b.place);
    }

    // Each container's children, then in reading order.
    child_start.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i < n; ++i) {
        if (at(i).kept) ++child_start[static_cast<std::size_t>(at(i).node.parent) + 1];
    }
    for (int i = 0; i < n; ++i) child_start[static_cast<std::size_t>(i) + 1] += child_start[static_cast<std::size_t>(i)];
    children.resize(static_cast<std::size_t>(child_start[static_cast<std::size_t>(n)]));
    fill.assign(child_start.begin(), child_start.end() - 1);
    for (int i = 1; i < n; ++i) {
        if (at(i).kept) children[static_cast<std::size_t>(fill[static_cast<std::size_t>(at(i).node.parent)]++)] = i;
    }
    for (int i = 0; i < n; ++i) {
        const auto first = children.begin() + child_start[static_cast<std::size_t>(i)];
        const auto last = children.begin() + child_start[static_cast<std::size_t>(i) + 1];
        if (last - first > 1) sort_line_order(first, last);
    }
    order.clear();
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        if (!at(i).block) order.push_back(i);
        for (int k = child_start[static_cast<std::size_t>(i) + 1] - 1; k >= child_start[static_cast<std::size_t>(i)];
             --k) {
            stack.push_back(children[static_cast<std::size_t>(k)]);
        }
    }

    // The keyboard's focus as Tab counts it: the control with the ring, or
    // the one a click chose; none before the first key or click (the
    // toolkit's default choice shows nothing and is not the user's).
    const ImGuiID focus = g.NavId != 0 && (!g.NavDisableHighlight || g.NavId == g.LastActiveId) ? g.NavId : 0;
    out_index.assign(static_cast<std::size_t>(n), -1);
    shown.resize(order.size());
    shown_controls.resize(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Built& b = at(order[k]);
        out_index[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
        a11y::Node& out = shown[k];
        out.id.assign(b.node.id);
        out.role = b.node.role;
        out.name.assign(b.node.name);
        out.description.assign(b.node.description);
        out.state = b.node.state;
        out.bounds = b.node.bounds;
        // What a block holds hangs from the block's own container.
        int up = b.node.parent;
        while (up >= 0 && at(up).block) up = at(up).node.parent;
        out.parent = up < 0 ? -1 : out_index[static_cast<std::size_t>(up)];
        out.action = b.node.action;
        out.live = b.node.live;
        shown_controls[k] = b.control;
        if (b.control != 0) {
            control_order.push_back(b.control);
            if (b.control == focus) {
                out.state.focused = true;
                shown_focus = static_cast<int>(k);
            }
        }
    }
    announce();
    ++frames;
}

// A status text whose words differ from what it said in the last frame it
// was drawn (covered or not) is announced; one that comes with nothing of it
// the frame before is announced when the container it came into was there
// (a status line appearing), not when it came with its container (a page
// opening). The first frame announces nothing: the reader reads the window.
void Model::announce() {
    const std::uint64_t now = frames + 1;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const a11y::Node& node = shown[k];
        if (node.live == a11y::Live::Off) continue;
        // What was not drawn in the last frame was forgotten then.
        const LiveText* last = live_text(node.id);
        bool speak = false;
        if (last != nullptr) {
            speak = last->text != node.name;
        } else if (frames > 0 && node.parent >= 0) {
            const std::string& parent = shown[static_cast<std::size_t>(node.parent)].id;
            speak = std::any_of(before.begin(), before.end(), [&](const a11y::Node& b) { return b.id == parent; });
        }
        if (speak) announcements.push_back(a11y::Announcement{node.name, node.live, static_cast<int>(k)});
        remember(node.id, node.name);
    }
    // What was not drawn in this frame is forgotten: when it comes back, it
    // comes back as new.
    for (std::size_t i = 0; i < live.size();) {
        if (live[i].seen != now) {
            std::swap(live[i], live.back());
            live.pop_back();
        } else {
            ++i;
        }
    }
}

Model* model(ImGuiContext& g) { return context_hook_data<Model>(g, MODEL_HOOKS); }

Model* current_model() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    return g == nullptr ? nullptr : model(*g);
}

void at_frame_start(ImGuiContext* ctx, ImGuiContextHook* hook) {
    if (auto* m = static_cast<Model*>(hook->UserData)) m->start_frame(*ctx);
}

void at_frame_end(ImGuiContext* ctx, ImGuiContextHook* hook) {
    if (auto* m = static_cast<Model*>(hook->UserData)) m->finish(*ctx);
}

void model_shutdown(ImGuiContext* ctx, ImGuiContextHook* hook) {
    auto* m = static_cast<Model*>(hook->UserData);
    if (m != nullptr) m->actions->close();
    delete m;
    forget_context_hook_data(ctx, MODEL_HOOKS);
}

// Whether the item at r in the current window is outside its region's view.
bool outside_view(const ImGuiWindow& window, const ImRect& r) {
    const ImRect& view = window.ClipRect;
    return r.Max.x <= view.Min.x || r.Min.x >= view.Max.x || r.Max.y <= view.Min.y || r.Min.y >= view.Max.y;
}

}  // namespace

void enable_screen_model(ImGuiContext* ctx) {
    if (ctx == nullptr || model(*ctx) != nullptr) return;
    // Owned by the context's hooks; the shutdown hook frees it.
    add_context_hooks(ctx, MODEL_HOOKS, new Model(),
                      {{ImGuiContextHookType_NewFramePost, &at_frame_start},
                       {ImGuiContextHookType_EndFramePre, &at_frame_end},
                       {ImGuiContextHookType_Shutdown, &model_shutdown}});
}

void set_screen_model_on(ImGuiContext* ctx, bool on) {
    if (ctx == nullptr) return;
    if (Model* m = model(*ctx)) m->on = on;
}

void model_window_name(std::string_view name) {
    Model* m = current_model();
    if (m != nullptr && m->on && m->count > 0) m->built[0].node.name.assign(name);
}

ModelGroup::ModelGroup(NodeId id, a11y::Role role, Join name, std::optional<Rect> rect) {
    Model* m = current_model();
    if (m == nullptr || !m->on || m->count == 0) return;
    Built& b = m->add(id, role, name, {});
    b.container = true;
    if (rect) {
        b.node.bounds = to_bounds(*rect);
        b.place = unscrolled(*rect);
    } else {
        b.spans_children = true;
    }
    index_ = static_cast<int>(m->count - 1);
    m->open.push_back(index_);
}

ModelBlock::ModelBlock(const Rect& rect) {
    Model* m = current_model();
    if (m == nullptr || !m->on || m->count == 0) return;
    Built& b = m->add(NodeId(), a11y::Role::Group, {}, {});
    b.container = true;
    b.block = true;
    b.node.bounds = to_bounds(rect);
    b.place = unscrolled(rect);
    index_ = static_cast<int>(m->count - 1);
    m->open.push_back(index_);
}

ModelBlock::~ModelBlock() {
    if (index_ < 0) return;
    Model* m = current_model();
    if (m != nullptr && !m->open.empty() && m->open.back() == index_) m->open.pop_back();
}

ModelGroup::~ModelGroup() {
    if (index_ < 0) return;
    Model* m = current_model();
    if (m == nullptr) return;
    if (!m->open.empty() && m->open.back() == index_) m->open.pop_back();
}

void ModelGroup::extend(const Rect& rect) {
    Model* m = current_model();
    if (index_ < 0 || m == nullptr || static_cast<std::size_t>(index_) >= m->count) return;
    Built& b = m->built[static_cast<std::size_t>(index_)];
    if (!b.spans_children) return;
    b.node.bounds = joined(b.node.bounds, to_bounds(rect));
    b.place = joined(b.place, unscrolled(rect));
}

namespace {

// A leaf node of the current window, unless covered.
void add_leaf(const NodeId& id, a11y::Role role, const Join& name, const Rect& rect, const Join& description,
              a11y::Live live) {
    Model* m = current_model();
    if (m == nullptr || !m->on || m->count == 0) return;
    const ImGuiWindow& window = *ImGui::GetCurrentWindowRead();
    const ImRect bb(rect.min, rect.max);
    if (m->covered(window, bb)) {
        // Under the page: not read, but its words are what it said.
        if (live != a11y::Live::Off) {
            assign(m->scratch_id, id);
            m->remember(m->scratch_id, name);
        }
        return;
    }
    Built& b = m->add(id, role, name, description);
    b.node.bounds = to_bounds(rect);
    b.place = unscrolled(rect);
    b.node.state.offscreen = outside_view(window, bb);
    b.node.live = live;
}

}  // namespace

void model_text(NodeId id, a11y::Role role, Join name, const Rect& rect, Join description) {
    add_leaf(id, role, name, rect, description, a11y::Live::Off);
}

void model_status(NodeId id, std::string_view text, const Rect& rect, bool urgent) {
    add_leaf(id, a11y::Role::StatusText, text, rect, {}, urgent ? a11y::Live::Assertive : a11y::Live::Polite);
}

CoveredControls::CoveredControls(std::optional<Rect> cover) {
    if (!cover) return;
    if (Model* m = current_model()) {
        m->covers.emplace_back(cover->min, cover->max);
        pushed_ = true;
    }
}

CoveredControls::~CoveredControls() {
    if (!pushed_) return;
    if (Model* m = current_model()) {
        if (!m->covers.empty()) m->covers.pop_back();
    }
}

bool model_covered(const Rect& bb) {
    Model* m = current_model();
    return m != nullptr && m->covered(*ImGui::GetCurrentWindowRead(), ImRect(bb.min, bb.max));
}

bool model_control(ImGuiID id, const Rect& rect, bool enabled, bool focusable, const ControlNode& node) {
    Model* m = current_model();
    if (m == nullptr || node.id.empty()) return false;
    bool pressed = false;
    if (m->request && m->request->kind != a11y::ActionRequest::Kind::Focus && focusable &&
        equals(m->request->id, node.id)) {
        pressed = true;
        m->request.reset();
    }
    if (!m->on || m->count == 0) return pressed;
    Built& b = m->add(node.id, node.role, node.name, node.description);
    const ImRect bb(rect.min, rect.max);
    b.node.bounds = to_bounds(rect);
    b.place = unscrolled(rect);
    b.node.state.enabled = enabled;
    b.node.state.focusable = focusable;
    b.node.state.checkable = node.checkable;
    b.node.state.checked = node.checked;
    b.node.state.offscreen = outside_view(*ImGui::GetCurrentWindowRead(), bb);
    b.node.action = action_of(node.role);
    b.control = id;
    return pressed;
}

const std::vector<ImGuiID>& model_control_order(ImGuiContext& g) {
    static const std::vector<ImGuiID> none;
    const Model* m = model(g);
    return m == nullptr ? none : m->control_order;
}

ImGuiID model_focus_request(ImGuiContext& g) {
    Model* m = model(g);
    if (m == nullptr || !m->request || m->request->kind != a11y::ActionRequest::Kind::Focus) return 0;
    const std::string id = std::move(m->request->id);
    m->request.reset();
    for (std::size_t k = 0; k < m->shown.size(); ++k) {
        if (m->shown[k].id == id) return m->shown_controls[k];
    }
    return 0;
}

bool ActionQueue::push(a11y::ActionRequest request) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || queue_.size() >= LIMIT) return false;
    queue_.push_back(std::move(request));
    if (wake_) wake_();
    return true;
}

void ActionQueue::set_wake(std::function<void()> wake) {
    const std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
}

std::optional<a11y::ActionRequest> ActionQueue::pop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    a11y::ActionRequest r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

bool ActionQueue::pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty();
}

void ActionQueue::close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    queue_.clear();
    wake_ = nullptr;
}

std::shared_ptr<ActionQueue> screen_model_actions(ImGuiContext* ctx) {
    Model* m = ctx == nullptr ? nullptr : model(*ctx);
    return m == nullptr ? nullptr : m->actions;
}

void publish_screen_model(ImGuiContext* ctx, a11y::Adapter& adapter, float scale, ImVec2 origin) {
    Model* m = ctx == nullptr ? nullptr : model(*ctx);
    if (m == nullptr || !m->on) return;
    if (m->published && !adapter.active()) return;
    const a11y::Snapshot* old = m->published.get();
    if (old != nullptr && old->focus == m->shown_focus && old->origin_x == origin.x && old->origin_y == origin.y &&
        old->nodes.size() == m->shown.size() &&
        std::equal(m->shown.begin(), m->shown.end(), old->nodes.begin(),
                   [&](const a11y::Node& a, const a11y::Node& b) { return same_published(a, b, scale); })) {
        return;
    }

    auto snapshot = std::make_shared<a11y::Snapshot>();
    snapshot->nodes = m->shown;
    for (a11y::Node& node : snapshot->nodes) node.bounds = scaled(node.bounds, scale);
    snapshot->focus = m->shown_focus;
    snapshot->origin_x = origin.x;
    snapshot->origin_y = origin.y;
    snapshot->serial = ++m->serial;

    a11y::Update update;
    if (old != nullptr) {
        using Kind = a11y::Change::Kind;
        const std::vector<a11y::Node>& now = snapshot->nodes;
        std::unordered_map<std::string_view, int> was;
        for (std::size_t j = 0; j < old->nodes.size(); ++j) was.emplace(old->nodes[j].id, static_cast<int>(j));
        const auto id_at = [](const std::vector<a11y::Node>& nodes, int i) -> std::string_view {
            return i < 0 ? std::string_view() : std::string_view(nodes[static_cast<std::size_t>(i)].id);
        };
        std::vector<bool> kept(old->nodes.size(), false);
        std::vector<a11y::Change> later;
        for (std::size_t i = 0; i < now.size(); ++i) {
            const a11y::Node& a = now[i];
            const int index = static_cast<int>(i);
            const auto it = was.find(a.id);
            if (it == was.end()) {
                later.push_back(a11y::Change{Kind::Added, index, a.id});
                continue;
            }
            const a11y::Node& b = old->nodes[static_cast<std::size_t>(it->second)];
            if (a.role != b.role || id_at(now, a.parent) != id_at(old->nodes, b.parent)) {
                // Moved or made anew: it went, and another came.
                later.push_back(a11y::Change{Kind::Added, index, a.id});
                continue;
            }
            kept[static_cast<std::size_t>(it->second)] = true;
            if (a.name != b.name || a.description != b.description) {
                later.push_back(a11y::Change{Kind::NameChanged, index, a.id});
            }
            a11y::State sa = a.state, sb = b.state;
            sa.focused = sb.focused = false;  // focus moves are told apart
            if (sa != sb || a.action != b.action || a.live != b.live) {
                later.push_back(a11y::Change{Kind::StateChanged, index, a.id});
            }
            if (a.bounds != b.bounds) later.push_back(a11y::Change{Kind::BoundsChanged, index, a.id});
        }
        for (std::size_t j = 0; j < old->nodes.size(); ++j) {
            if (!kept[j]) update.changes.push_back(a11y::Change{Kind::Removed, -1, old->nodes[j].id});
        }
        for (a11y::Change& c : later) update.changes.push_back(std::move(c));
        const std::string_view focus_now = id_at(now, snapshot->focus);
        if (id_at(old->nodes, old->focus) != focus_now) {
            update.changes.push_back(a11y::Change{Kind::FocusMoved, snapshot->focus, std::string(focus_now)});
        }
    }
    update.announcements = m->announcements;
    m->published = snapshot;
    update.snapshot = std::move(snapshot);
    adapter.publish(std::move(update));
}

a11y::Snapshot screen_model_snapshot(ImGuiContext* ctx) {
    a11y::Snapshot s;
    const Model* m = ctx == nullptr ? nullptr : model(*ctx);
    if (m == nullptr) return s;
    s.nodes = m->shown;
    s.focus = m->shown_focus;
    return s;
}

std::string_view role_name(a11y::Role role) {
    switch (role) {
        case a11y::Role::Window: return "window";
        case a11y::Role::Group: return "group";
        case a11y::Role::Dialog: return "dialog";
        case a11y::Role::Button: return "button";
        case a11y::Role::Switch: return "switch";
        case a11y::Role::CheckBox: return "check box";
        case a11y::Role::Link: return "link";
        case a11y::Role::StaticText: return "text";
        case a11y::Role::StatusText: return "status";
        case a11y::Role::Image: return "image";
        case a11y::Role::List: return "list";
        case a11y::Role::ListItem: return "list item";
    }
    return "?";
}

std::string model_listing(const a11y::Snapshot& snapshot) {
    std::string out;
    std::vector<int> depth(snapshot.nodes.size(), 0);
    for (std::size_t i = 0; i < snapshot.nodes.size(); ++i) {
        const a11y::Node& n = snapshot.nodes[i];
        if (n.parent >= 0) depth[i] = depth[static_cast<std::size_t>(n.parent)] + 1;
        out.append(static_cast<std::size_t>(depth[i]) * 2, ' ');
        out += role_name(n.role);
        out += " \"";
        out += n.name;
        out += '"';
        std::vector<std::string_view> words;
        const bool control = n.action != a11y::Action::None;
        if (control && !n.state.enabled) words.push_back("disabled");
        if (n.state.checkable) words.push_back(n.state.checked ? "checked" : "not checked");
        if (n.state.focused) words.push_back("focused");
        if (n.state.offscreen) words.push_back("off screen");
        if (n.live == a11y::Live::Assertive) words.push_back("assertive");
        if (!words.empty()) {
            out += " [";
            for (std::size_t w = 0; w < words.size(); ++w) {
                if (w > 0) out += ", ";
                out += words[w];
            }
            out += ']';
        }
        if (!n.description.empty()) {
            out += " \xE2\x80\x94 \"";
            out += n.description;
            out += '"';
        }
        out += '\n';
    }
    return out;
}

}  // namespace vorna::ui
