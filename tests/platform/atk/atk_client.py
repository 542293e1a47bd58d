#!/usr/bin/python3
"""Reads vorna_atk_tree's screen over AT-SPI as a screen reader does
(Debian's pyatspi), acts on it through the Action and Component interfaces,
listens for the events screen readers speak from, and hands keys to the
program as the window would, with a keystroke listener of a screen reader
on the other end. Then it runs the program without a bus.

    atk_client.py PROGRAM        (inside xvfb-run and dbus-run-session)

Prints PASS/FAIL lines and exits non-zero on a failure. Every wait bounds a
hang only; the figures printed for the latency are for the report.
"""
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

import pyatspi
from gi.repository import GLib

PROGRAM = sys.argv[1]
HANG = 20.0  # seconds: only a hung program or bus takes this long
CANNOT_REACH = "Cannot reach the service \u2014 viewers may not be able to join"
F7, TAB, SHIFT_A = 0xFFC4, 0xFF09, 0x41

failures = []


def check(ok, name, detail=""):
    print(("PASS " if ok else "FAIL ") + name + (": " + str(detail) if detail else ""), flush=True)
    if not ok:
        failures.append(name)
    return ok


class Program:
    """The test program, its standard input and the lines it prints."""

    def __init__(self, args=(), env=None):
        self.proc = subprocess.Popen([PROGRAM, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def take(self):
        """The lines that came since the last call."""
        new = []
        try:
            while True:
                new.append(self.lines.get_nowait())
        except queue.Empty:
            pass
        self.seen.extend(new)
        return new

    def quit(self):
        self.send("quit")
        try:
            return self.proc.wait(HANG)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None


events = []


def on_event(e):
    try:
        source = e.source.accessibleId or e.source.name
    except Exception:  # noqa: BLE001 - a source that went away
        source = None
    events.append((e.type, source, e.detail1, e.detail2, e.any_data, time.monotonic()))


def spin(until, program=None, bound=HANG):
    """Runs pyatspi's GLib context (events arrive there) until `until()`
    holds; returns whether it did."""
    context = GLib.MainContext.default()
    end = time.monotonic() + bound
    while True:
        while context.iteration(False):
            pass
        if program:
            program.take()
        if until():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(0.005)


def event_after(start, kind, source=None, detail1=None):
    """The first event at or after index `start` of that type (and source)."""
    for e in events[start:]:
        if e[0] == kind and (source is None or e[1] == source) and (detail1 is None or e[2] == detail1):
            return e
    return None


def wait_event(start, kind, source=None, detail1=None, program=None):
    spin(lambda: event_after(start, kind, source, detail1) is not None, program)
    return event_after(start, kind, source, detail1)


def wait_line(program, predicate, mark=0):
    """The first line from index `mark` of the program's output that fits."""
    spin(lambda: any(predicate(l) for l in program.seen[mark:]), program)
    return next((l for l in program.seen[mark:] if predicate(l)), None)


def find(root, id_):
    return pyatspi.findDescendant(root, lambda a: a.accessibleId == id_)


def extents(acc, coords):
    e = acc.queryComponent().getExtents(coords)
    return (e.x, e.y, e.width, e.height)


def states(acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def attributes(acc):
    return dict(a.split(":", 1) for a in acc.getAttributes())


def action_names(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return None
    return [action.getName(i) for i in range(action.nActions)]


def listing(acc, depth=0, out=None):
    out = [] if out is None else out
    out.append((depth, acc))
    for child in acc:
        listing(child, depth + 1, out)
    return out


# ---------------------------------------------------------------- the screen

# id, depth, role, name, description, states it has, states it lacks,
# window extents (x, y, w, h), actions; the window's client area stands at
# (100, 50) on the screen.
SHOWN = {"enabled", "sensitive", "visible", "showing"}
SCREEN = [
    ("window", 1, "frame", "VornaLink", "", SHOWN | {"active", "resizable"}, {"focusable"}, (0, 0, 800, 620), None),
    ("card.home", 2, "panel", "Home", "", SHOWN, {"focusable"}, (20, 20, 760, 280), None),
    ("home.logo", 3, "image", "VornaLink logo", "", SHOWN, {"focusable"}, (40, 40, 64, 64), None),
    ("home.chip", 3, "status bar", "Signed in", "", SHOWN, {"focusable"}, (600, 40, 160, 30), None),
    ("home.viewers", 3, "list", "Viewers", "", SHOWN, set(), (40, 120, 720, 160), None),
    ("home.viewer.u-1", 4, "list item", "Ann", "", SHOWN, set(), (40, 120, 720, 40), None),
    # Fractional bounds round to whole pixels: 600.6..740.2 x 124.4..156.5.
    ("home.viewer.u-1.kick", 5, "push button", "Kick Ann", "Remove Ann from the session", SHOWN | {"focusable"},
     {"focused", "checkable"}, (601, 124, 139, 33), ["click"]),
    ("home.viewer.u-2", 4, "list item", "Bob", "", {"visible", "enabled"}, {"showing"}, (40, 290, 720, 40), None),
    ("home.viewer.u-2.kick", 5, "push button", "Kick Bob", "", {"visible", "focusable"}, {"showing"},
     (600, 294, 140, 32), ["click"]),
    ("card.reach", 2, "panel", "Reachability", "", SHOWN, set(), (20, 320, 760, 280), None),
    ("reach.remote", 3, "toggle button", "Let viewers remote access", "", SHOWN | {"focusable", "checkable", "checked"},
     set(), (40, 340, 360, 30), ["toggle"]),
    ("reach.always", 3, "check box", "Always reachable for this account", "", SHOWN | {"focusable", "checkable"},
     {"checked"}, (40, 380, 360, 30), ["toggle"]),
    ("card.primary", 3, "push button", "Make reachable", "Ask the service for a session and start the streamer",
     SHOWN | {"focusable"}, {"checkable"}, (40, 430, 200, 40), ["click"]),
    ("reach.generate", 3, "push button", "Generate link", "", {"visible", "showing"},
     {"enabled", "sensitive", "focusable"}, (260, 430, 200, 40), ["click"]),
    ("reach.status", 3, "status bar", "This PC is offline", "", SHOWN, {"focusable"}, (40, 490, 720, 30), None),
    ("home.gear", 2, "push button", "Settings", "Settings", SHOWN | {"focusable"}, set(), (740, 580, 40, 30), ["click"]),
    ("settings.website", 2, "link", "Open website", "", SHOWN | {"focusable"}, set(), (40, 580, 160, 30), ["click"]),
]
ORIGIN = (100, 50)


def check_tree(app):
    check(app.getRole() == pyatspi.ROLE_APPLICATION and app.name == "VornaLink" and app.toolkitName == "VornaLink",
          "application", f"{app.getRoleName()} '{app.name}', toolkit '{app.toolkitName}'")
    nodes = listing(app)[1:]
    got = [(a.accessibleId, d) for d, a in nodes]
    want = [(row[0], row[1]) for row in SCREEN]
    check(got == want, "reading_order_and_depth", "" if got == want else f"{got}")
    by_id = {a.accessibleId: a for _d, a in nodes}
    for id_, _depth, role, name, description, has, lacks, rect, actions in SCREEN:
        acc = by_id.get(id_)
        if acc is None:
            check(False, f"node {id_}", "missing")
            continue
        s = states(acc)
        screen_rect = (rect[0] + ORIGIN[0], rect[1] + ORIGIN[1], rect[2], rect[3])
        problems = []
        if acc.getRoleName() != role:
            problems.append(f"role {acc.getRoleName()}")
        if acc.name != name or acc.description != description:
            problems.append(f"name '{acc.name}' description '{acc.description}'")
        if not has <= s or s & lacks:
            problems.append(f"states {sorted(s)}")
        if extents(acc, pyatspi.DESKTOP_COORDS) != screen_rect or extents(acc, pyatspi.WINDOW_COORDS) != rect:
            problems.append(f"extents {extents(acc, pyatspi.DESKTOP_COORDS)} {extents(acc, pyatspi.WINDOW_COORDS)}")
        if action_names(acc) != actions:
            problems.append(f"actions {action_names(acc)}")
        check(not problems, f"node {id_}", "; ".join(problems))
    kick = by_id["home.viewer.u-1.kick"]
    parent_rel = kick.queryComponent().getExtents(pyatspi.XY_PARENT)
    check((parent_rel.x, parent_rel.y) == (561, 4), "extents_relative_to_parent", (parent_rel.x, parent_rel.y))
    lives = {i: attributes(by_id[i]).get("live") for i in ("home.chip", "reach.status", "card.primary")}
    check(lives == {"home.chip": "polite", "reach.status": "polite", "card.primary": None}, "live_attributes", lives)
    text = by_id["reach.status"].queryText()
    word = text.getTextAtOffset(6, pyatspi.TEXT_BOUNDARY_WORD_START)
    check(text.getText(0, -1) == "This PC is offline" and text.characterCount == 18
          and tuple(word) == ("PC ", 5, 8), "status_text_interface",
          f"'{text.getText(0, -1)}' {text.characterCount} {tuple(word)!r}")
    hit = app[0].queryComponent().getAccessibleAtPoint(100 + 30, 50 + 400, pyatspi.DESKTOP_COORDS)
    check(hit is not None and hit.accessibleId == "card.reach", "hit_test", hit and hit.accessibleId)
    return by_id


def check_focus(program, by_id):
    start = len(events)
    program.send("tab")
    first = wait_event(start, "object:state-changed:focused", "home.viewer.u-1.kick", 1, program)
    check(first is not None and "focused" in states(by_id["home.viewer.u-1.kick"]), "tab_focuses_first_control")
    start = len(events)
    program.send("tab")
    gained = wait_event(start, "object:state-changed:focused", "home.viewer.u-2.kick", 1, program)
    lost = event_after(start, "object:state-changed:focused", "home.viewer.u-1.kick", 0)
    check(gained is not None and lost is not None and "focused" not in states(by_id["home.viewer.u-1.kick"]),
          "tab_moves_focus", f"gained {gained is not None}, lost {lost is not None}")
    # From the Tab command on the program's input to the event at the client.
    samples = []
    for _ in range(20):
        start = len(events)
        sent = time.monotonic()
        program.send("tab")
        e = wait_event(start, "object:state-changed:focused", detail1=1, program=program)
        if e:
            samples.append(e[5] - sent)
    if samples:
        print(f"  latency tab -> state-changed:focused: median {statistics.median(samples) * 1000:.1f} ms, "
              f"max {max(samples) * 1000:.1f} ms over {len(samples)}", flush=True)
    start = len(events)
    program.send("focus card.primary")
    wait_event(start, "object:state-changed:focused", "card.primary", 1, program)


def check_actions(program, by_id):
    def next_action(start_line):
        spin(lambda: any(l.startswith("ACTION") for l in program.seen[start_line:]), program)
        return next((l for l in program.seen[start_line:] if l.startswith("ACTION")), None)

    mark = len(program.seen)
    ok = by_id["card.primary"].queryAction().doAction(0)
    check(next_action(mark) == "ACTION card.primary press", "press_requests_a_click", ok)

    mark, start = len(program.seen), len(events)
    by_id["reach.remote"].queryAction().doAction(0)
    toggled = next_action(mark)
    unchecked = wait_event(start, "object:state-changed:checked", "reach.remote", 0, program)
    check(toggled == "ACTION reach.remote toggle" and unchecked is not None
          and "checked" not in states(by_id["reach.remote"]), "toggle_requests_a_toggle", toggled)

    # A disabled button asks nothing, whatever the bridge answers its
    # caller: the next request the program gets is the gear's.
    mark = len(program.seen)
    by_id["reach.generate"].queryAction().doAction(0)
    by_id["reach.generate"].queryComponent().grabFocus()
    by_id["home.gear"].queryAction().doAction(0)
    check(next_action(mark) == "ACTION home.gear press", "disabled_control_asks_nothing", next_action(mark))

    mark, start = len(program.seen), len(events)
    by_id["reach.always"].queryComponent().grabFocus()
    asked = next_action(mark)
    focused = wait_event(start, "object:state-changed:focused", "reach.always", 1, program)
    check(asked == "ACTION reach.always focus" and focused is not None, "grab_focus_requests_the_ring", asked)
    check(action_names(by_id["reach.status"]) is None and action_names(by_id["home.logo"]) is None,
          "texts_and_images_have_no_action")


def check_status(program, by_id, app):
    frame = app[0]
    children_before = frame.childCount
    start = len(events)
    program.send("status reach.status " + CANNOT_REACH)
    notice_added = wait_event(start, "object:children-changed:add", "window", program=program)
    wait_event(start, "object:state-changed:showing", CANNOT_REACH, 1, program)
    named = event_after(start, "object:property-change:accessible-name", "reach.status")
    inserted = event_after(start, "object:text-changed:insert", "reach.status")
    removed = event_after(start, "object:text-changed:delete", "reach.status")
    announced = event_after(start, "object:announcement", "reach.status")
    check(named is not None and named[4] == CANNOT_REACH and by_id["reach.status"].name == CANNOT_REACH,
          "status_name_change", named and named[4])
    check(removed is not None and removed[4] == "This PC is offline" and inserted is not None
          and inserted[4] == CANNOT_REACH and (inserted[2], inserted[3]) == (0, len(CANNOT_REACH)),
          "status_text_change", inserted and inserted[2:5])
    check(announced is not None and announced[4] == CANNOT_REACH, "status_announcement", announced and announced[4])
    notice = notice_added[4] if notice_added else None
    check(notice is not None and notice.getRole() == pyatspi.ROLE_NOTIFICATION and notice.name == CANNOT_REACH
          and "showing" in states(notice) and frame.childCount == children_before + 1
          and notice.getIndexInParent() == children_before and notice.parent.accessibleId == "window",
          "status_shows_a_notification", notice and f"{notice.getRoleName()} '{notice.name}'")
    # It is short-lived (the program runs with --notice-ms 500).
    gone = wait_event(start, "object:children-changed:remove", "window", program=program)
    check(gone is not None and frame.childCount == children_before, "notification_goes_away",
          f"{frame.childCount} children")

    start = len(events)
    program.send("alert Update failed")
    alert = wait_event(start, "object:announcement", "window", program=program)
    added = wait_event(start, "object:children-changed:add", "window", program=program)
    check(alert is not None and alert[4] == "Update failed" and added is not None
          and attributes(added[4]).get("live") == "assertive", "alert_from_the_window", alert and alert[4])
    wait_event(start, "object:children-changed:remove", "window", program=program)

    # A name change alone is no announcement.
    start = len(events)
    program.send("rename home.chip Reachable")
    named = wait_event(start, "object:property-change:accessible-name", "home.chip", program=program)
    check(named is not None and named[4] == "Reachable" and event_after(start, "object:announcement") is None
          and event_after(start, "object:children-changed:add") is None, "rename_is_not_announced",
          named and named[4])
    # Two changes the adapter's thread had no time to apply one by one come
    # as one: the chip is back to its name and nothing is sent.
    start = len(events)
    program.send("rename home.chip Offline")
    program.send("rename home.chip Reachable")
    program.send("rename reach.always Always reachable")
    wait_event(start, "object:property-change:accessible-name", "reach.always", program=program)
    chip = [e[4] for e in events[start:] if e[1] == "home.chip" and e[0].endswith("accessible-name")]
    check(chip in ([], ["Offline", "Reachable"]) and by_id["home.chip"].name == "Reachable",
          "quick_changes_coalesce_or_come_in_order", chip)


def check_changes(program, by_id, app):
    # Publishing the same model again sends nothing: the first event after
    # it is the one of the next real change.
    start = len(events)
    program.send("republish")
    program.send("check reach.always on")
    checked = wait_event(start, "object:state-changed:checked", "reach.always", 1, program)
    first = events[start] if len(events) > start else None
    check(checked is not None and first is not None and first[:2] == ("object:state-changed:checked", "reach.always"),
          "unchanged_model_sends_nothing", first and first[:3])

    start = len(events)
    program.send("enable reach.generate")
    enabled = wait_event(start, "object:state-changed:enabled", "reach.generate", 1, program)
    sensitive = wait_event(start, "object:state-changed:sensitive", "reach.generate", 1, program)
    check(enabled is not None and sensitive is not None and {"enabled", "focusable"} <= states(by_id["reach.generate"]),
          "enable_changes_states")

    start = len(events)
    program.send("offscreen home.viewer.u-2 off")
    shown = wait_event(start, "object:state-changed:showing", "home.viewer.u-2", 1, program)
    check(shown is not None and "showing" in states(by_id["home.viewer.u-2"]), "scrolled_into_view_shows")

    # Nodes keep their objects across updates; one that goes is defunct,
    # one that comes is announced to its parent.
    primary, ann = by_id["card.primary"], by_id["home.viewer.u-1"]
    viewers = by_id["home.viewers"]
    start = len(events)
    program.send("remove home.viewer.u-1")
    removed = wait_event(start, "object:children-changed:remove", "home.viewers", program=program)
    defunct = "defunct" in states(ann)
    check(removed is not None and removed[2] == 0 and defunct and viewers.childCount == 1
          and viewers[0].accessibleId == "home.viewer.u-2", "removed_node_is_defunct",
          f"index {removed and removed[2]}, defunct {defunct}")
    start = len(events)
    program.send("add-viewer u-3 Cara")
    added = wait_event(start, "object:children-changed:add", "home.viewers", program=program)
    cara = find(app, "home.viewer.u-3")
    check(added is not None and added[2] == 1 and cara is not None and cara.name == "Cara"
          and cara[0].name == "Kick Cara", "added_node_is_announced", added and added[2])
    same = find(app, "card.primary")
    check(primary.name == "Make reachable" and primary.path == same.path and primary.getIndexInParent() == 2,
          "kept_node_keeps_its_object", primary.path)

    start = len(events)
    program.send("window off")
    off = wait_event(start, "window:deactivate", "window", program=program)
    check(off is not None and "active" not in states(app[0]), "window_deactivates")
    start = len(events)
    program.send("window on")
    on = wait_event(start, "window:activate", "window", program=program)
    check(on is not None and "active" in states(app[0]), "window_activates")

    start = len(events)
    program.send("move 10 20")
    moved = wait_event(start, "object:bounds-changed", "card.primary", program=program)
    check(moved is not None and extents(primary, pyatspi.DESKTOP_COORDS) == (50, 450, 200, 40)
          and extents(primary, pyatspi.WINDOW_COORDS) == (40, 430, 200, 40), "window_move_moves_extents",
          extents(primary, pyatspi.DESKTOP_COORDS))


keys_seen = []


def check_keys(program):
    def listener(event):
        keys_seen.append((event.type, event.id, event.hw_code, event.modifiers, event.event_string))
        return event.id == F7  # the screen reader's own command key
    pyatspi.Registry.registerKeystrokeListener(listener, mask=[0, 1], kind=(pyatspi.KEY_PRESSED_EVENT,
                                                                            pyatspi.KEY_RELEASED_EVENT))
    results = {}
    for command in (f"key press {F7} 73 0", f"key release {F7} 73 0", f"key press {TAB} 23 0",
                    f"key press {SHIFT_A} 38 1 A"):
        mark = len(program.seen)
        program.send(command)
        results[command] = wait_line(program, lambda l: l.startswith("KEY"), mark)
    check(results[f"key press {F7} 73 0"] == f"KEY press {F7} consumed=1", "key_taken_by_the_screen_reader",
          results[f"key press {F7} 73 0"])
    check(results[f"key press {TAB} 23 0"] == f"KEY press {TAB} consumed=0", "key_left_to_the_window",
          results[f"key press {TAB} 23 0"])
    shift_a = next((k for k in keys_seen if k[1] == SHIFT_A), None)
    tab = next((k for k in keys_seen if k[1] == TAB), None)
    release = next((k for k in keys_seen if k[1] == F7 and k[0] == pyatspi.KEY_RELEASED_EVENT), None)
    check(shift_a is not None and shift_a[2:] == (38, 1, "A") and tab is not None and tab[2:4] == (23, 0)
          and release is not None, "keys_reach_the_listener", keys_seen)
    pyatspi.Registry.deregisterKeystrokeListener(listener, mask=[0, 1], kind=(pyatspi.KEY_PRESSED_EVENT,
                                                                              pyatspi.KEY_RELEASED_EVENT))


def check_hung_reader():
    """A screen reader that takes seconds over a key holds the window up for
    the adapter's bound (its default) and no longer; the keys behind it
    reach the listener in order once it answers."""
    program = Program()
    wait_line(program, lambda l: l == "READY")
    spin(lambda: any(a is not None and a.name == "VornaLink" for a in pyatspi.Registry.getDesktop(0)), program)
    got = []

    def slow(event):
        got.append((event.id, event.type))
        if len(got) == 1:
            time.sleep(2.0)
        return True
    kinds = (pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT)
    pyatspi.Registry.registerKeystrokeListener(slow, mask=[0], kind=kinds)
    program.send(f"key press {F7} 73 0")
    program.send(f"key release {F7} 73 0")
    # The listener sleeps in this process: the program's verdicts wait in
    # its output until the listener has answered.
    spin(lambda: len([l for l in program.seen if l.startswith("KEY")]) >= 2 and len(got) >= 2, program)
    verdicts = [l for l in program.seen if l.startswith("KEY")]
    check(verdicts == [f"KEY press {F7} consumed=0", f"KEY release {F7} consumed=0"], "hung_reader_does_not_hold_keys",
          verdicts)
    check(got == [(F7, pyatspi.KEY_PRESSED_EVENT), (F7, pyatspi.KEY_RELEASED_EVENT)], "late_keys_arrive_in_order", got)
    pyatspi.Registry.deregisterKeystrokeListener(slow, mask=[0], kind=kinds)
    check(program.quit() == 0, "hung_reader_program_ends")


def check_without_bus(name, env, log_start):
    """The program runs as before without an accessibility bus and says so once."""
    program = Program(env=env)
    wait_line(program, lambda l: l == "READY")
    for command in ("tab", "status reach.status Reachable", "tab", f"key press {TAB} 23 0"):
        program.send(command)
    # A bus that is not there is found out on the adapter's thread.
    deadline = time.monotonic() + HANG
    while time.monotonic() < deadline and "ACTIVE 0" not in program.seen:
        program.send("active")
        spin(lambda: "ACTIVE 0" in program.seen or "ACTIVE 1" in program.seen, program, bound=1)
        spin(lambda: False, program, bound=0.2)
    program.send("tab")
    program.send("sync")
    wait_line(program, lambda l: l == "SYNC")
    code = program.quit()
    program.take()
    logs = [l for l in program.seen if l.startswith("LOG ")]
    focus = [l for l in program.seen if l.startswith("FOCUS ")]
    check(code == 0 and len(logs) == 1 and logs[0].startswith("LOG " + log_start) and "ACTIVE 0" in program.seen
          and f"KEY press {TAB} consumed=0" in program.seen and len(focus) == 3,
          name, f"exit {code}, logs {logs}, {len(focus)} focus moves")


def main():
    program = Program(["--key-wait-ms", "10000", "--notice-ms", "500"])
    pyatspi.Registry.registerEventListener(
        on_event, "object:state-changed", "object:property-change", "object:children-changed",
        "object:text-changed", "object:announcement", "object:bounds-changed", "window:activate", "window:deactivate")
    wait_line(program, lambda l: l == "READY")
    app = None

    def find_app():
        nonlocal app
        app = next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "VornaLink"), None)
        return app is not None and app.childCount == 1 and app[0].childCount == 4
    spin(find_app, program)
    if not check(app is not None, "application_on_the_desktop"):
        program.quit()
        return 1
    by_id = check_tree(app)
    check_focus(program, by_id)
    check_actions(program, by_id)
    check_status(program, by_id, app)
    check_changes(program, by_id, app)
    check_keys(program)
    check(program.quit() == 0, "program_ends")

    check_hung_reader()

    base = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
    check_without_bus("no_session_bus", base, "accessibility: no D-Bus session bus")
    # Without the display the bridge cannot find the bus through the X root
    # window's property either.
    dead = {k: v for k, v in base.items() if k != "DISPLAY"}
    dead["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/vorna-bus"
    check_without_bus("unreachable_session_bus", dead, "accessibility: no accessibility bus answered")

    print(f"{len(failures)} failed" + (": " + ", ".join(failures) if failures else ""), flush=True)
    return 1 if failures else 0


sys.exit(main())
