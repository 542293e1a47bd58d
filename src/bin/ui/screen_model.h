// The window's model of the screen for screen readers, built by the frame
// that draws it (platform/accessibility.h takes it to the system).
//
// While the screens draw, every control the widgets add (add_control) and
// every text, image and container the screens name here becomes a node: an
// id that stays the same from frame to frame, a role, the name a screen
// reader speaks, the hover text as its description, its state (enabled,
// checked, the keyboard's focus, scrolled out of its region's view) and its
// rectangle. What lies under a CoveredControls scope's rectangle (the open
// settings page) is left out, and so is a container left with nothing in it.
// At the end of the frame the nodes are put in reading order: each
// container's children top to bottom, those that start above the middle of
// the line's first one counting as one line, read left to right; the
// containers before what they hold. That order is the keyboard's Tab order
// (keyboard.h).
//
// After the frame the window publishes the model (publish_screen_model):
// only when something changed since the last published one, with the list
// of what changed, and the status texts whose text changed announced once.
// A frame in which nothing changed publishes nothing and allocates nothing
// for the model. A screen reader's request (ActionQueue, from any thread)
// is carried out by the next frame: a press is the widget reporting its
// click as if clicked, so the screens' handlers run as they do for the
// mouse; a request for a control that is disabled, covered or not drawn
// does nothing. A focus request moves the keyboard's ring there.
//
// Threads: main thread, with the context current, except ActionQueue.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/ui/toolkit.h"
#include "platform/accessibility.h"

namespace vorna::ui {

// Turns the model on for ctx; its state lives and dies with the context.
// enable_keyboard_navigation calls it (the Tab order is the model's).
void enable_screen_model(ImGuiContext* ctx);

// Whether the frames build the model (on unless turned off). Off, nothing is
// built or published and Tab goes in drawing order: the benchmark's
// comparison.
void set_screen_model_on(ImGuiContext* ctx, bool on);

// A text given as two parts the model joins (an id and a viewer's user id,
// "Linked as " and a name), so that nothing is put together for it where
// the model is not built.
struct Join {
    std::string_view head;
    std::string_view tail;
    Join() = default;
    Join(const char* h) : head(h) {}                                       // NOLINT: a text
    Join(std::string_view h, std::string_view t = {}) : head(h), tail(t) {}  // NOLINT
    Join(const std::string& h) : head(h) {}                                // NOLINT
    bool empty() const { return head.empty() && tail.empty(); }
};
// A node's id: the same from frame to frame.
using NodeId = Join;

// ---- what the screens add -------------------------------------------------------

// The name of the root node, the window (its title).
void model_window_name(std::string_view name);

// A container (group, dialog, list, list item) for what is added while it
// lives. Without a rectangle it spans what it holds and what extend() adds
// (a section's caption, which its name repeats).
class ModelGroup {
public:
    ModelGroup(NodeId id, a11y::Role role, Join name, std::optional<Rect> rect = std::nullopt);
    ~ModelGroup();
    ModelGroup(const ModelGroup&) = delete;
    ModelGroup& operator=(const ModelGroup&) = delete;
    void extend(const Rect& rect);

private:
    int index_ = -1;
};

// What is added while it lives is read as one block in the place of rect
// (a scrolling region, whose content reaches beyond it), with no node of
// its own: what follows the region is read after all of it.
class ModelBlock {
public:
    explicit ModelBlock(const Rect& rect);
    ~ModelBlock();
    ModelBlock(const ModelBlock&) = delete;
    ModelBlock& operator=(const ModelBlock&) = delete;

private:
    int index_ = -1;
};

// A text or an image drawn at rect in the current region.
void model_text(NodeId id, a11y::Role role, Join name, const Rect& rect, Join description = {});

// A status text drawn at rect: a change of its text is announced, politely,
// or at once when it is urgent (a failure).
void model_status(NodeId id, std::string_view text, const Rect& rect, bool urgent = false);

// What a control is to screen readers; the widgets hand it to add_control.
struct ControlNode {
    NodeId id;  // empty: not in the model
    a11y::Role role = a11y::Role::Button;
    std::string_view name;
    std::string_view description;  // the hover text
    bool checkable = false;
    bool checked = false;
};

// While alive, what is added (controls, texts) whose place in its region's
// view, after the scrolling that would show it, overlaps `cover` is not in
// the model and takes no keyboard focus: it lies under something drawn later
// in the frame. Nothing without a rectangle.
class CoveredControls {
public:
    explicit CoveredControls(std::optional<Rect> cover);
    ~CoveredControls();
    CoveredControls(const CoveredControls&) = delete;
    CoveredControls& operator=(const CoveredControls&) = delete;

private:
    bool pushed_ = false;
};

// ---- for the keyboard (keyboard.cpp) -----------------------------------------------

// Whether bb in the current region lies under a CoveredControls scope.
bool model_covered(const Rect& bb);
// Adds the control with the toolkit's id `id` at bb (not covered); true when
// a screen reader's press of it is due in this frame (only for a focusable
// control).
bool model_control(ImGuiID id, const Rect& bb, bool enabled, bool focusable, const ControlNode& node);
// The controls of the last frame in reading order (their toolkit ids); empty
// while the model is off.
const std::vector<ImGuiID>& model_control_order(ImGuiContext& g);
// The control of the last frame that a screen reader asked to focus, once;
// 0 for none.
ImGuiID model_focus_request(ImGuiContext& g);

// ---- publishing --------------------------------------------------------------------

// A screen reader's requests for the window, in order. The frame takes one
// a frame; a full queue (a client flooding it) refuses more.
class ActionQueue {
public:
    static constexpr std::size_t LIMIT = 32;
    // Any thread: queues the request and wakes the window (the wake set
    // with set_wake, run under the queue's lock, so none runs after close).
    // False when closed or full.
    bool push(a11y::ActionRequest request);
    void set_wake(std::function<void()> wake);
    // Main thread.
    std::optional<a11y::ActionRequest> pop();
    bool pending() const;
    // No request is taken any more, no wake runs.
    void close();

private:
    mutable std::mutex mutex_;
    std::deque<a11y::ActionRequest> queue_;
    std::function<void()> wake_;
    bool closed_ = false;
};

// The context's queue (none before enable_screen_model).
std::shared_ptr<ActionQueue> screen_model_actions(ImGuiContext* ctx);

// After a frame: gives the adapter the model when something changed since
// the last one it got, with the changes and announcements; nothing else.
// Bounds go in window pixels (points times scale), with the window's client
// origin on the screen. Only while the adapter is active, except the first.
void publish_screen_model(ImGuiContext* ctx, a11y::Adapter& adapter, float scale = 1.0f, ImVec2 origin = {});

// The model of the last frame (bounds in points), for tests and the listing.
a11y::Snapshot screen_model_snapshot(ImGuiContext* ctx);

// One line a node in order, indented two blanks a level: the role, the name
// in quotes, the state words in brackets (disabled, checked or not checked,
// focused, off screen, assertive), and " — " with the description in quotes.
std::string model_listing(const a11y::Snapshot& snapshot);
std::string_view role_name(a11y::Role role);

}  // namespace vorna::ui
