// What screen readers see of the window: the frame's model of the screen,
// handed to the system's accessibility interface.
//
// The window's frame builds a Snapshot of what it shows (bin/ui/ builds it;
// nothing here knows the toolkit) and, when something changed, publishes it
// with the list of changes. An Adapter answers the system's accessibility
// clients from the latest snapshot alone and never calls back into the
// window, except through the host's request_action, which queues an action
// for the next frame and wakes the window.
//
// Windows: a UI Automation provider on the window (WM_GETOBJECT), its
// methods run on the system's threads and read the snapshot under a lock;
// uiautomationcore.dll is loaded at run time. POSIX: an ATK tree exported
// over AT-SPI2 by atk-bridge from a GLib main loop on a thread of its own.
// Where neither is available (no accessibility bus, no DLL) the adapter is
// a null one and the window runs as before.
//
// Threads: publish and key_event on the window's main thread; the host's
// callbacks are called from the adapter's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorna::a11y {

enum class Role : std::uint8_t {
    Window,        // the root: the program's window
    Group,         // a card, a section of the settings page
    Dialog,        // the settings page, the uninstall confirmation
    Button,
    Switch,        // a toggle row
    CheckBox,
    Link,
    StaticText,
    StatusText,    // a text whose changes are announced (live region)
    Image,         // the logo, the avatar
    List,          // the viewers
    ListItem,      // one viewer
};

enum class Live : std::uint8_t { Off, Polite, Assertive };

// What a screen reader may ask a control to do.
enum class Action : std::uint8_t {
    None,
    Press,   // Invoke on a button or link
    Toggle,  // Toggle on a switch or check box
};

struct Bounds {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // in the window's client pixels
    bool operator==(const Bounds&) const = default;
};

struct State {
    bool enabled = true;
    bool focusable = false;  // takes the keyboard ring
    bool focused = false;    // has the keyboard ring (or would have it: the focus of the window)
    bool checkable = false;  // a switch or check box
    bool checked = false;
    bool offscreen = false;  // scrolled out of its region's view
    bool operator==(const State&) const = default;
};

struct Node {
    std::string id;           // stable across frames ("card.primary", "home.viewer.u-17")
    Role role = Role::StaticText;
    std::string name;         // what the user sees, or the hover text of a symbol
    std::string description;  // the hover text
    State state;
    Bounds bounds;
    int parent = -1;          // index into Snapshot::nodes; -1 for the root only
    Action action = Action::None;  // the default action
    Live live = Live::Off;
    bool operator==(const Node&) const = default;
};

// One frame's model: the nodes in reading order (top to bottom, then left to
// right), the root window first; a node's parent comes before it.
struct Snapshot {
    std::vector<Node> nodes;
    int focus = -1;                  // index of the node with the keyboard ring; -1 for none
    float origin_x = 0, origin_y = 0;  // the window's client area on the screen, in pixels
    std::uint64_t serial = 0;        // counts up with each published snapshot
    bool window_active = true;       // the window has the input focus (a screen reader follows
                                     // the focus of the active window only)
};

// What changed since the last published snapshot (indices into the new one,
// ids for what went away).
struct Change {
    enum class Kind : std::uint8_t {
        Added,         // a node came
        Removed,       // a node went (id only)
        NameChanged,   // name or description
        StateChanged,  // enabled, checked, offscreen
        BoundsChanged,
        FocusMoved,    // to node (or -1: to nothing)
    };
    Kind kind = Kind::Added;
    int node = -1;
    std::string id;
};

// A text to be spoken once: a live status text that changed, a failure.
struct Announcement {
    std::string text;
    Live urgency = Live::Polite;
    int node = -1;  // the status text it came from, -1 for none
};

struct Update {
    std::shared_ptr<const Snapshot> snapshot;
    std::vector<Change> changes;
    std::vector<Announcement> announcements;
};

// A screen reader's request, carried out by the next frame as a press of
// the control (or a move of the keyboard ring to it).
struct ActionRequest {
    enum class Kind : std::uint8_t { Press, Toggle, Default, Focus };
    std::string id;
    Kind kind = Kind::Default;
};

// A key as the window got it, for the screen reader's own commands.
struct KeyEvent {
    bool press = true;
    int keysym = 0;          // X11 keysym on POSIX, virtual-key code on Windows
    int keycode = 0;         // the hardware code (X keycode, scan code)
    unsigned modifiers = 0;  // bit 0 Shift, bit 1 Ctrl, bit 2 Alt, bit 3 Super
    std::string text;        // the character the key types, when it types one
};

// What the window gives its adapter.
struct Host {
    std::string app_name;          // "VornaLink"
    std::uintptr_t native_window = 0;  // HWND on Windows; the X11 window on POSIX (0: none)
    // Any thread: queue the request and wake the window. Returns false when
    // the window has gone (the request is dropped).
    std::function<bool(ActionRequest)> request_action;
    // Any thread: a line for the program's log (why there is no adapter).
    std::function<void(std::string)> log;
};

class Adapter {
public:
    virtual ~Adapter() = default;
    // Main thread: the latest model and what changed since the last one.
    virtual void publish(Update update) = 0;
    // Main thread: a key of the window's before the window acts on it; true
    // when a screen reader took it (the window then ignores it).
    virtual bool key_event(const KeyEvent& key) = 0;
    // Whether a client is listening (a screen reader attached): the window
    // may skip building updates when none is. Any thread.
    virtual bool active() const = 0;
};

// The system's adapter for the window, or a null adapter (publish ignores
// what it gets, key_event is false, active is false) where the system has
// no accessibility interface to offer; the reason is logged once.
std::unique_ptr<Adapter> make_adapter(Host host);

// An adapter that does nothing.
std::unique_ptr<Adapter> null_adapter();

}  // namespace vorna::a11y
