#!/usr/bin/env python3
"""Reads the desktop program's windows as a screen reader does, through the
accessibility bus (AT-SPI), and fails where a user of one would be lost.

  accessibility_check.py dialogs APP_NAME GALLERY
      Runs GALLERY --hold, which opens every dialog and message box one after
      another, and checks each window alone (the one before it closed, a
      message box dismissed with its OK): every control that takes the focus
      has a name (not empty, not the toolkit's class name); a box or list
      with a label beside it on screen is named by exactly that label's text
      and related to it (labelled-by); a read-only box with a label also
      carries its value (description); a text area's name is its text; no
      image is left unnamed; the address is four fields named "IP address,
      part N of 4"; a read-only box with a label says its value once (as
      its text, not in its name or description); every button of a dialog
      exposes its access key ("Alt+C"). And each window is a dialog (or alert) whose
      description ends with its message, the text of the control it is
      described by; every
      text area takes the focus; the connecting, waiting and upload dialogs
      have one progress bar, named: busy without a value in the first two,
      with a value above 0 in the upload;
      the password box is a password text, and the password dialog shown
      again says first that the last password was refused; buttons are named without the mark
      of their access key, and the default one is described as such. The
      application is on the bus as APP_NAME.
  accessibility_check.py listen GALLERY SECONDS [WINDOW...]
      Runs GALLERY --hold and prints, for each window, what an event
      listener hears in SECONDS after it opens: the window the focus enters
      (role, name, description) and the focused control, as a screen reader
      speaks them; and the whole tree of each WINDOW named (110-upload).
  accessibility_check.py secret APP_NAME SECONDS TYPED
      Waits up to SECONDS for the focused box to hold as many characters as
      TYPED: it must be a password text whose text shows none of them.
  accessibility_check.py item APP_NAME SECONDS ADDRESS...
      Waits up to SECONDS for a focused item of an open list: its name must
      be one of the ADDRESSes.
  accessibility_check.py record PATH
      Writes every event of the accessibility bus to PATH (JSON lines)
      until SIGTERM, and each window read as it becomes active, with its
      focused control, as a line of type "reader:window".
  accessibility_check.py heard PATH TYPED PASTED VERSION ADDRESS...
      Judges what record wrote (see heard() below).
  accessibility_check.py clipboard TEXT
      Holds TEXT on the display's clipboard until SIGTERM.
  accessibility_check.py listed APP_NAME SECONDS
      Waits up to SECONDS for an application named APP_NAME on the bus.
  accessibility_check.py names APP_NAME SECONDS
      Waits up to SECONDS for APP_NAME and a window of it with a named
      control, then prints the name of the window and of each control in it,
      one a line, as a screen reader would speak them.

Needs a display and a session bus with the accessibility bus launcher.
"""
import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

CLASS_NAME = re.compile(r"^Gtk[A-Z]\w*$")
failures = []


def fail(where, what):
    failures.append("%s: %s" % (where, what))


def find_app(name, seconds, pid=None):
    """The application of that name on the bus (of process pid, if given),
    waiting at most `seconds`. An application that has ended can stay
    listed a while (on a loaded machine, long enough for the next one of
    the same name to start): one whose process is not pid, or that no longer
    answers, is passed over."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            if a is None or a.name != name:
                continue
            try:
                # The bus is asked for its process: an error once it ended.
                owner = a.get_process_id()
            except GLib.GError:
                continue
            if pid is None or owner == pid:
                return a
        time.sleep(0.1)
    return None


def walk(acc, focusable_above=False):
    """Every accessible below acc, with whether a focusable one is above."""
    for i in range(acc.childCount):
        c = acc.getChildAtIndex(i)
        if c is None:
            continue
        yield c, focusable_above
        yield from walk(c, focusable_above or
                        c.getState().contains(pyatspi.STATE_FOCUSABLE))


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return e.x, e.y, e.width, e.height


def text_of(acc):
    try:
        t = acc.queryText()
    except NotImplementedError:
        return None
    return t.getText(0, t.characterCount)


def labelled_by(acc):
    return [r.getTarget(i) for r in acc.getRelationSet()
            if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for i in range(r.getNTargets())]


def label_beside(control, labels):
    """The label to the left of the control on its line, nearest first."""
    x, y, w, h = extents(control)
    best = None
    for label in labels:
        lx, ly, lw, lh = extents(label)
        if lx + lw <= x + 2 and ly < y + h and ly + lh > y:
            if best is None or lx + lw > extents(best)[0] + extents(best)[2]:
                best = label
    return best


def described_by(acc):
    return [r.getTarget(i) for r in acc.getRelationSet()
            if r.getRelationType() == pyatspi.RELATION_DESCRIBED_BY
            for i in range(r.getNTargets())]


def access_key(acc):
    """The access key an accessible exposes: its keyshortcuts attribute,
    or else the "Alt+X" its description ends with (where the toolkit's
    bridge passes no key shortcuts on)."""
    try:
        attrs = dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
    except Exception:
        attrs = {}
    if attrs.get("keyshortcuts"):
        return attrs["keyshortcuts"]
    m = re.search(r"\bAlt\+\S+$", acc.description or "")
    return m.group(0) if m else None


def sentence(text):
    return re.sub(r"\n+", " ", text or "").strip()


# The windows whose message a screen reader must read when they open; the
# connecting dialog says all in its caption.
SILENT = ("105-connecting",)
WITH_BAR = ("105-connecting", "114-waiting", "110-upload")
BUSY = ("105-connecting", "114-waiting")


def check_dialog(frame, where, what):
    """The window as a dialog: its role, its message read when it opens
    (its description, the text of the control it is described by), every
    text area reachable from the keyboard, the progress as a progress bar
    with a value, the password as a password box, buttons named without
    their access key's mark, and the default one described as such."""
    role = frame.getRole()
    if role not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
        fail(where, "the window's role is %s, not dialog or alert" %
             frame.getRoleName())
    items = [a for a, _ in walk(frame)]
    if what not in SILENT:
        targets = described_by(frame)
        said = [sentence(text_of(t) or t.name) for t in targets]
        if not frame.description:
            fail(where, "no description: its message is not read")
        elif not said or not sentence(frame.description).endswith(
                " ".join(said)):
            fail(where, "description %r is not the text it is described by "
                 "(%s)" % (frame.description, said))
    for acc in items:
        r = acc.getRole()
        state = acc.getState()
        if r == pyatspi.ROLE_TEXT and "\n" in (text_of(acc) or "") and \
                not state.contains(pyatspi.STATE_FOCUSABLE):
            fail(where, "text area %r cannot be reached from the keyboard" %
                 acc.name[:30])
        if r == pyatspi.ROLE_PUSH_BUTTON:
            words = acc.name.split()
            half = len(words) // 2
            if "_" in acc.name or (words and words[:half] == words[half:]):
                fail(where, "button named %r" % acc.name)
            if not what.startswith("msgbox-") and acc.name != "Close" and \
                    state.contains(pyatspi.STATE_FOCUSABLE):
                keys = access_key(acc)
                if not re.fullmatch(r"Alt\+[A-Z]", keys or "") or \
                        keys[-1].lower() not in acc.name.lower():
                    fail(where, "button %r: access key %r not exposed" %
                         (acc.name, keys))
    bars = [a for a in items if a.getRole() == pyatspi.ROLE_PROGRESS_BAR]
    if what in WITH_BAR:
        if len(bars) != 1:
            fail(where, "%d progress bars" % len(bars))
        elif not bars[0].name or CLASS_NAME.match(bars[0].name):
            fail(where, "a progress bar named %r" % bars[0].name)
        elif what in BUSY:
            # The bar cycles while the device is awaited: busy, no fraction.
            if not bars[0].getState().contains(pyatspi.STATE_BUSY):
                fail(where, "the cycling progress bar is not busy")
            try:
                if bars[0].queryValue().currentValue > 0:
                    fail(where, "the cycling progress bar has the value %r" %
                         bars[0].queryValue().currentValue)
            except NotImplementedError:
                pass
        else:
            try:
                value = bars[0].queryValue()
                if not 0 <= value.currentValue <= value.maximumValue:
                    fail(where, "progress value %r" % value.currentValue)
                if what == "110-upload" and value.currentValue <= 0:
                    fail(where, "the upload's progress value is %r" %
                         value.currentValue)
            except NotImplementedError:
                fail(where, "the progress bar has no value")
            if bars[0].getState().contains(pyatspi.STATE_BUSY):
                fail(where, "the upload's progress bar is busy")
    if what == "104-password-again" and not frame.description.startswith(
            "The device did not accept the user name and password."):
        fail(where, "a password asked for again is not said to have been "
             "refused: %r" % frame.description)
    if what.startswith("104-password"):
        boxes = [a for a in items if a.name == "Password" and
                 a.getState().contains(pyatspi.STATE_FOCUSABLE)]
        if not boxes or boxes[0].getRole() != pyatspi.ROLE_PASSWORD_TEXT:
            fail(where, "the password box is %s" %
                 [b.getRoleName() for b in boxes])
    defaults = [a for a in items if a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                and a.description.startswith("default button")]
    if what.startswith("msgbox-") or what in ("139-warning",) + WITH_BAR:
        return
    if len(defaults) != 1:
        fail(where, "%d buttons described as the default one" % len(defaults))


def check_window(frame, where):
    items = list(walk(frame))
    labels = [a for a, _ in items if a.getRole() == pyatspi.ROLE_LABEL]
    fields = []
    for acc, inside in items:
        role = acc.getRoleName()
        state = acc.getState()
        name = acc.name
        what = "%s %r" % (role, name)
        if acc.getRole() in (pyatspi.ROLE_IMAGE, pyatspi.ROLE_ICON) and (
                not name or CLASS_NAME.match(name)):
            fail(where, "an image without a name: %s" % what)
        if not state.contains(pyatspi.STATE_FOCUSABLE) or inside:
            continue
        if not name or CLASS_NAME.match(name):
            fail(where, "a control that takes the focus has no name: %s" % what)
            continue
        if name.startswith("IP address, part "):
            fields.append(name)
        if acc.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
                             pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_COMBO_BOX):
            label = label_beside(acc, labels)
            if label is not None:
                if name != label.name:
                    fail(where, "%s is not named by its label %r" %
                         (what, label.name))
                if label.name not in [t.name for t in labelled_by(acc)]:
                    fail(where, "%s has no labelled-by relation to %r" %
                         (what, label.name))
                if (acc.getRole() == pyatspi.ROLE_TEXT and
                        not state.contains(pyatspi.STATE_EDITABLE)):
                    value = text_of(acc) or ""
                    if not value:
                        fail(where, "read-only %s does not carry its value" %
                             what)
                    elif value in acc.description or value in name:
                        fail(where, "read-only %s says its value %r twice "
                             "(description %r)" % (what, value,
                                                    acc.description))
        text = text_of(acc)
        if text and "\n" in text:
            said = re.sub(r"\n+", " ", text)
            if name != said:
                fail(where, "text area named %r, its text is %r" % (name, said))
    return fields


def windows(app):
    out = []
    for i in range(app.childCount):
        f = app.getChildAtIndex(i)
        if f is not None:
            out.append(f)
    return out


def has_focus(frame):
    return any(a.getState().contains(pyatspi.STATE_FOCUSED)
               for a, _ in walk(frame))


def wait_alone(app, seconds, owned_box=False):
    """The application's windows once the one that opened last has the
    focus and the one before it has gone, or stays under it as the owner
    of a message box (polls, at most `seconds`)."""
    end = time.monotonic() + seconds
    frames = windows(app)
    while time.monotonic() < end:
        frames = windows(app)
        if frames and has_focus(frames[-1]) and (len(frames) == 1 or
                                                 owned_box):
            break
        time.sleep(0.05)
    return frames


def press_ok(app, frames):
    """Dismisses a message box as a user would, with its OK button, and
    waits (at most 5 s) until it has gone."""
    for frame in frames:
        for acc, _ in walk(frame):
            if acc.getRole() == pyatspi.ROLE_PUSH_BUTTON and acc.name == "OK":
                acc.queryAction().doAction(0)
                end = time.monotonic() + 5
                while time.monotonic() < end:
                    if frame.name not in [f.name for f in windows(app)]:
                        return
                    time.sleep(0.05)
                fail("message box %r" % frame.name, "still open after OK")
                return
    fail("message box", "no OK button to press")


def shown_windows(proc):
    """The name of each window the gallery shows, until it is done."""
    for line in proc.stdout:
        line = line.strip()
        if line == "done":
            return
        if line.startswith("shown "):
            yield line[len("shown "):]


def dialogs(app_name, gallery):
    proc = subprocess.Popen([gallery, "--hold"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    shown = 0
    try:
        for what in shown_windows(proc):
            app = find_app(app_name, 10, proc.pid)
            if app is None:
                fail(what, "no application %r on the accessibility bus" %
                     app_name)
                break
            frames = wait_alone(app, 10, what.startswith("msgbox-"))
            # A message box sits over the dialog it belongs to; the box is
            # what is read.
            if what.startswith("msgbox-"):
                frames = [f for f in frames if has_focus(f)]
            if len(frames) != 1:
                fail(what, "%d windows open: %s" %
                     (len(frames), [f.name for f in frames]))
            want = ["IP address, part %d of 4" % n for n in range(1, 5)]
            found = False
            for frame in frames:
                where = "%s, %r" % (what, frame.name)
                fields = check_window(frame, where)
                check_dialog(frame, where, what)
                if fields and fields != want:
                    fail(what, "address fields named %s" % fields)
                found = found or fields == want
            if "-address-" in what and not found:
                fail(what, "no address fields named %s" % want)
            if what.startswith("msgbox-"):
                press_ok(app, frames)
            shown += 1
            print("checked %s" % what, flush=True)
            proc.stdin.write("\n")
            proc.stdin.flush()
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)
    if shown < 14:
        fail("gallery", "only %d windows were shown" % shown)


def window_names(app_name, seconds):
    end = time.monotonic() + seconds
    app = find_app(app_name, seconds)
    while app is not None and time.monotonic() < end:
        for i in range(app.childCount):
            frame = app.getChildAtIndex(i)
            if frame is None:
                continue
            said = [acc.name for acc, _ in walk(frame) if acc.name]
            if said:
                print(frame.name)
                print("\n".join(said))
                return
        time.sleep(0.1)
    fail("bus", "no window of %r with a named control" % app_name)
def focused(app):
    """The window holding the focus and its focused control, or Nones."""
    for frame in windows(app):
        for acc, _ in walk(frame):
            if acc.getState().contains(pyatspi.STATE_FOCUSED):
                return frame, acc
    return None, None


def wait_focused(app_name, seconds, wanted):
    """The focused control once wanted(control) holds (polls at most
    `seconds`); None after that."""
    end = time.monotonic() + seconds
    app = find_app(app_name, seconds)
    while app is not None and time.monotonic() < end:
        try:
            _, acc = focused(app)
            if acc is not None and wanted(acc):
                return acc
        except Exception:  # a window closing meanwhile
            pass
        time.sleep(0.05)
    return None


def secret(app_name, seconds, typed):
    """The focused password box once it holds as many characters as were
    typed: a password text whose text is none of the typed ones."""
    box = wait_focused(app_name, seconds, lambda a: a.getRole() in (
        pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and
        a.queryText().characterCount == len(typed))
    if box is None:
        fail("password box", "no focused box of %d characters" % len(typed))
        return
    t = box.queryText()
    text = t.getText(0, t.characterCount)
    print("the password box (%s %r) reads %r" %
          (box.getRoleName(), box.name, text))
    if box.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
        fail("password box", "its role is %s" % box.getRoleName())
    shown = [c for c in typed if c in text]
    if shown:
        fail("password box", "its text %r shows the typed %r" % (text, shown))


def list_item(app_name, seconds, addresses):
    """The focused item of the open list: named by its address."""
    item = wait_focused(app_name, seconds, lambda a: a.getRole() in (
        pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LABEL))
    if item is None:
        fail("address list", "no focused item in %ss" % seconds)
        return
    print("the focused item: %s" % spoken(item))
    if item.name not in addresses:
        fail("address list", "the focused item is named %r, not one of %s" %
             (item.name, addresses))


def spoken(acc):
    """A line for an accessible as a screen reader would speak it."""
    try:
        role, name, desc = acc.getRoleName(), acc.name, acc.description
    except Exception:  # gone meanwhile
        return "(gone)"
    line = "%s %r" % (role, name)
    if desc:
        line += " description %r" % desc
    try:
        line += " value %.3g" % acc.queryValue().currentValue
    except (NotImplementedError, AttributeError):
        pass
    return line


def listen(gallery, seconds, tree_of=()):
    """What an event listener hears while each gallery window opens: the
    window activated and the focus, as a screen reader would speak them;
    and the whole tree of the windows named in tree_of."""
    import threading
    from gi.repository import GLib
    heard = []
    lock = threading.Lock()

    last_window = [None]

    def on_event(e):
        kind = e.type
        if kind.startswith("object:state-changed:focused") and not e.detail1:
            return
        lines = []
        if kind.startswith("object:state-changed:focused"):
            # The focus entering another window: a reader speaks the window
            # (its role, name and description) before the control.
            w = e.source
            try:
                while w is not None and w.parent is not None and \
                        w.parent.getRole() != pyatspi.ROLE_APPLICATION:
                    w = w.parent
            except Exception:
                w = None
            said = spoken(w) if w is not None else "(no window)"
            if said != last_window[0]:
                last_window[0] = said
                lines.append("window: " + said)
        lines.append("%s: %s" % (kind, spoken(e.source)))
        with lock:
            heard.extend(lines)

    events = ["window:activate", "object:state-changed:focused",
              "object:property-change:accessible-description",
              "object:property-change:accessible-value", "object:announcement"]
    for ev in events:
        pyatspi.Registry.registerEventListener(on_event, ev)
    loop = GLib.MainLoop()

    def drive():
        proc = subprocess.Popen([gallery, "--hold"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        try:
            hear(proc)
        finally:
            try:
                proc.stdin.close()
                proc.wait(timeout=10)
            except Exception:
                proc.kill()
            # The bus's main loop does not always return when asked to.
            sys.stdout.flush()
            os._exit(0)

    def hear(proc):
        for what in shown_windows(proc):
            time.sleep(seconds)
            with lock:
                print("== %s" % what)
                for h in heard:
                    print("   " + h)
                heard.clear()
                if what in tree_of:
                    print_tree(what)
            if what.startswith("msgbox-"):
                app = find_app("DUX Firmware Upgrade", 5)
                if app is not None:
                    press_ok(app, [f for f in windows(app) if has_focus(f)])
            sys.stdout.flush()
            proc.stdin.write("\n")
            proc.stdin.flush()

    def print_tree(what):
        app = find_app("DUX Firmware Upgrade", 5)
        for frame in windows(app) if app else []:
            print("   tree: " + spoken(frame))
            for acc, _ in walk(frame):
                depth, p = 0, acc
                while p is not None and p != frame and depth < 20:
                    p, depth = p.parent, depth + 1
                print("   tree: " + "  " * depth + spoken(acc))

    threading.Thread(target=drive, daemon=True).start()
    pyatspi.Registry.start(asynchronous=True)
    loop.run()


def record(path):
    """Writes every event of the accessibility bus to path, one JSON object
    a line, as it arrives, until SIGTERM: the seconds since the start, the
    event's type, details and data, and its source's role, name and
    description and the name of the window it belongs to."""
    import json
    import signal
    from gi.repository import GLib
    out = open(path, "w", buffering=1)
    start = time.monotonic()

    def data_of(value):
        if value is None or isinstance(value, (str, int, float, bool)):
            return value
        try:
            return "%s %r" % (value.getRoleName(), value.name)
        except Exception:
            return str(value)

    def on_event(e):
        line = {"t": round(time.monotonic() - start, 3), "type": e.type,
                "detail1": e.detail1, "detail2": e.detail2,
                "data": data_of(e.any_data)}
        try:
            src = e.source
            line["role"] = src.getRoleName()
            line["name"] = src.name
            line["description"] = src.description
            w, depth = src, 0
            while w is not None and depth < 40 and w.parent is not None and \
                    w.parent.getRole() != pyatspi.ROLE_APPLICATION:
                w, depth = w.parent, depth + 1
            line["window"] = w.name if w is not None else None
            if e.type.startswith("object:state-changed:focused"):
                line["window_description"] = w.description
        except Exception:  # gone meanwhile
            line["gone"] = True
        out.write(json.dumps(line) + "\n")

    def on_active(e):
        # As a reader does when a window becomes active: it reads the
        # window through (which also has the toolkit report the changes of
        # what it read from then on) and speaks the window and its focused
        # control, written as an event of type "reader:window".
        if not (e.type.startswith("window:activate") or (
                e.type == "object:state-changed:active" and e.detail1)):
            return
        line = {"t": round(time.monotonic() - start, 3),
                "type": "reader:window", "detail1": 0, "detail2": 0,
                "data": None}
        try:
            w = e.source
            # The toolkit marks the focused control a moment after the
            # window (at most 1 s).
            for _ in range(20):
                line["window"] = w.name
                line["window_description"] = w.description
                for acc, _ in walk(w):
                    if acc.getState().contains(pyatspi.STATE_FOCUSED):
                        line["role"] = acc.getRoleName()
                        line["name"] = acc.name
                        line["description"] = acc.description
                if "name" in line:
                    break
                time.sleep(0.05)
        except Exception:  # gone meanwhile
            line["gone"] = True
        out.write(json.dumps(line) + "\n")

    for kind in ("object", "window", "focus"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    pyatspi.Registry.registerEventListener(on_active, "window:activate",
                                           "object:state-changed:active")

    def stop(*_):
        out.flush()
        os._exit(0)

    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, stop)
    print("recording", flush=True)
    pyatspi.Registry.start()


# The control each window focuses as it opens (by its name, the address
# and version taken out); the warning and the address dialog, which share
# their name, are told apart by their order.
FIRST_FOCUS = {
    "Enter Password Information": "Password",
    "Confirm Upgrade to ": "Upgrade",
    "Upgrade Successful!": "OK",
    "Error": "OK",
    "DUX Firwmare Upgrade Error": "OK",
}
# Message boxes: they open over a dialog that stays.
MESSAGE_BOXES = ("Error", "DUX Firwmare Upgrade Error")


def hold_clipboard(text):
    """Puts text on the display's clipboard and serves it until SIGTERM, as
    the program a user copies from would (run with GTK_A11Y=none, so that
    it stays off the accessibility bus)."""
    import signal
    import gi
    gi.require_version("Gtk", "4.0")
    gi.require_version("Gdk", "4.0")
    from gi.repository import Gdk, GLib, Gtk
    Gtk.init()
    clipboard = Gdk.Display.get_default().get_clipboard()
    clipboard.set(text)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, loop.quit)
    print("holding %d characters" % len(text), flush=True)
    loop.run()


def heard(path, typed, pasted, version, addresses):
    """Judges what a screen reader heard through a whole upgrade (the
    events that record wrote to path): no character of the typed or the
    pasted password in any event's data, its source's name or description
    or its window's; the upload's and the flash wait's progress announced
    at least 5 times, at most 3 times a second over the whole and 8 in any
    one second; the upload window's name steady (no byte count); the
    focused address list's selected address; the version in the success
    dialog's description; the abort message read; the warning's caret
    moved line by line from its start by Down; and each window heard with
    its own control focused, no other before it."""
    import json
    events = []
    for line in open(path):
        try:
            events.append(json.loads(line))
        except ValueError:
            pass
    print("%d events heard" % len(events))

    def said(e):
        return [str(e.get(k) or "") for k in
                ("data", "name", "description", "window",
                 "window_description")]

    def line(e):
        return "%7.3f %s(%s,%s) %r: %s %r desc %r" % (
            e["t"], e["type"], e["detail1"], e["detail2"], e.get("data"),
            e.get("role"), e.get("name"), e.get("description"))

    secret_chars = set(typed + pasted) - set("\n")
    leaks = [e for e in events
             if any(c in t for t in said(e) for c in secret_chars)]
    for e in leaks[:10]:
        fail("password", "a password character heard: " + line(e))
    box = [e for e in events if e.get("role") == "password text" and
           e["type"].startswith("object:text-changed")]
    print("the password box: %d text events, %s" %
          (len(box), sorted(set(str(e.get("data")) for e in box))[:6]))
    if len(box) < len(typed):
        fail("password", "only %d text events from the password box" %
             len(box))

    def upload(e):
        return (e.get("window") or "").startswith(("Uploading", "Updating"))

    bar = [e for e in events if upload(e) and
           e.get("role") == "progress bar" and
           e["type"] in ("object:property-change:accessible-value",
                         "object:property-change:accessible-description",
                         "object:value-changed")]
    print("progress heard %d times: %s" % (
        len(bar), ["%.1f s %s" % (e["t"], e.get("data")) for e in bar][:24]))
    if len(bar) < 5:
        fail("progress", "heard only %d times in the upload and the flash "
             "wait" % len(bar))
    # A few a second at most: over the whole, and in any one second (the
    # recorder may take a moment now and then, and then hear several at
    # once).
    times = [e["t"] for e in bar]
    most = max([sum(1 for u in times if t <= u < t + 1.0) for t in times] or
               [0])
    rate = len(times) / max(times[-1] - times[0], 1.0) if times else 0
    print("progress: %.1f a second, at most %d within a second" % (rate,
                                                                   most))
    if rate > 3 or most > 8:
        fail("progress", "heard %.1f times a second, %d times within one" %
             (rate, most))

    names = [e for e in events if upload(e) and e.get("role") in (
        "dialog", "frame", "alert") and
        e["type"] == "object:property-change:accessible-name"]
    print("the upload window's name changed %d times: %s" % (
        len(names), sorted(set(str(e.get("data")) for e in names))[:4]))
    if len(names) > 3 or any("Bytes" in str(e.get("data")) for e in names):
        fail("upload", "the window's name changes with the byte count: %d "
             "changes" % len(names))

    # The focus as a reader hears it: each window it reads as it becomes
    # active, with the control focused then, and each focus event.
    focus = [e for e in events if e["type"] == "reader:window" or (
        e["type"] == "object:state-changed:focused" and e["detail1"] == 1)]
    lists = [e for e in focus if e.get("name") == "Your IP Address"]
    print("the address list focused: %s" % [line(e) for e in lists][:2])
    if not any(a in (e.get("name") or "") + " " + (e.get("description") or "")
               for e in lists for a in addresses):
        fail("address list", "the selected address (%s) is not heard with "
             "the focused list" % addresses)

    success = [e for e in focus
               if (e.get("window") or "").endswith("Upgrade Successful!")]
    print("the success dialog: %s" % ["%r %r" % (e.get("window"), e.get(
        "window_description")) for e in success][:1])
    if not any(version in (e.get("window_description") or "")
               for e in success):
        fail("success", "the version %s is not in what the success dialog "
             "says" % version)

    aborts = [e for e in events if e["type"] == "reader:window" and
              e.get("window") == "DUX Firwmare Upgrade Error"]
    print("the abort: %s" % ["%r %r" % (e.get("window_description"),
                                        e.get("name")) for e in aborts])
    if not any("Upgrade Failed: User Abort" in (e.get("window_description")
                                               or "") for e in aborts):
        fail("abort", "\"Upgrade Failed: User Abort\" is not heard")

    def warning(e):
        return (e.get("window") or "").endswith(" Firmware Upgrade")

    carets = [e["detail1"] for e in events if warning(e) and
              e["type"] == "object:text-caret-moved" and e.get("role") ==
              "text" and "WARNING:" in (e.get("name") or "")]
    print("the warning's caret moved to %s" % carets[:8])
    if len(set(carets)) < 2 or min(carets) > 100:
        fail("warning", "Down does not move the caret line by line from the "
             "start: %s" % carets[:8])
    # Each window, read as it became active, has its own control focused;
    # and no other control of it was heard focused before: since the
    # window before went away (its controls defunct) or the run began.
    def intended(e, seen):
        w = e.get("window") or ""
        if w.endswith(" Firmware Upgrade"):
            # The warning, then the address dialog, in each run.
            return "Cancel" if seen % 2 == 0 else "IP address, part 1 of 4"
        return FIRST_FOCUS.get(re.sub(r"Ver\. .*|DUX@\S+ ", "", w), "Cancel")
    # (A window read again later, after a pop-up or a message box of its
    # own, has the focus where the user left it.)
    boundary, opened, seen = 0, True, 0
    for i, e in enumerate(events):
        if e["type"] == "object:state-changed:defunct":
            boundary, opened = i, True
        if e["type"] != "reader:window" or not (
                opened or e.get("window") in MESSAGE_BOXES):
            continue
        opened = False
        want = intended(e, seen)
        if (e.get("window") or "").endswith(" Firmware Upgrade"):
            seen += 1
        early = [x for x in events[boundary:i]
                 if x["type"] == "object:state-changed:focused" and
                 x["detail1"] == 1 and x.get("window") == e.get("window") and
                 x.get("name") != want]
        print("window %r read with %r focused%s" % (
            e.get("window"), e.get("name"),
            ", after %s" % [x.get("name") for x in early] if early else ""))
        if e.get("name") not in (want, None) or early:
            fail("focus", "the window %r opened with %s focused, not %r" %
                 (e.get("window"), [x.get("name") for x in early] +
                  [e.get("name")], want))


def main():
    mode = sys.argv[1]
    if mode == "dialogs":
        dialogs(sys.argv[2], sys.argv[3])
    elif mode == "names":
        window_names(sys.argv[2], float(sys.argv[3]))
    elif mode == "listen":
        listen(sys.argv[2], float(sys.argv[3]), sys.argv[4:])
        return
    elif mode == "secret":
        secret(sys.argv[2], float(sys.argv[3]), sys.argv[4])
    elif mode == "item":
        list_item(sys.argv[2], float(sys.argv[3]), sys.argv[4:])
    elif mode == "heard":
        heard(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5],
              sys.argv[6:])
    elif mode == "clipboard":
        hold_clipboard(sys.argv[2])
        return
    elif mode == "record":
        record(sys.argv[2])
        return
    elif mode == "listed":
        if find_app(sys.argv[2], float(sys.argv[3])) is None:
            desk = pyatspi.Registry.getDesktop(0)
            names = [desk.getChildAtIndex(i).name
                     for i in range(desk.childCount)]
            fail("bus", "no application %r, only %s" % (sys.argv[2], names))
    else:
        sys.exit("unknown mode %s" % mode)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print("PASS: %s" % mode)


main()
