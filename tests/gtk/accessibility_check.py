#!/usr/bin/env python3
"""Reads the desktop program's windows as a screen reader does, through the
accessibility bus (AT-SPI), and fails where a user of one would be lost.

  accessibility_check.py dialogs APP_NAME GALLERY
      Runs GALLERY --hold, which opens every dialog and message box one after
      another, and checks each window: every control that takes the focus
      has a name (not empty, not the toolkit's class name); a box or list
      with a label beside it on screen is named by exactly that label's text
      and related to it (labelled-by); a read-only box with a label also
      carries its value (description); a text area's name is its text; no
      image is left unnamed; the address is four fields named "IP address,
      part N of 4". The application is on the bus as APP_NAME.
  accessibility_check.py listed APP_NAME SECONDS
      Waits up to SECONDS for an application named APP_NAME on the bus.
  accessibility_check.py names APP_NAME SECONDS
      Waits up to SECONDS for APP_NAME and a window of it with a named
      control, then prints the name of the window and of each control in it,
      one a line, as a screen reader would speak them.

Needs a display and a session bus with the accessibility bus launcher.
"""
import re
import subprocess
import sys
import time

import pyatspi

CLASS_NAME = re.compile(r"^Gtk[A-Z]\w*$")
failures = []


def fail(where, what):
    failures.append("%s: %s" % (where, what))


def find_app(name, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            if a is not None and a.name == name:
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
    return t.getText(0, -1)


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
                        not state.contains(pyatspi.STATE_EDITABLE) and
                        not acc.description):
                    fail(where, "read-only %s does not carry its value" % what)
        text = text_of(acc)
        if text and "\n" in text:
            said = re.sub(r"\n+", " ", text)
            if name != said:
                fail(where, "text area named %r, its text is %r" % (name, said))
    return fields


def dialogs(app_name, gallery):
    proc = subprocess.Popen([gallery, "--hold"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    shown = 0
    try:
        for line in proc.stdout:
            line = line.strip()
            if line == "done":
                break
            if not line.startswith("shown "):
                continue
            what = line[len("shown "):]
            time.sleep(0.4)  # mapped and laid out
            app = find_app(app_name, 10)
            if app is None:
                fail(what, "no application %r on the accessibility bus" %
                     app_name)
                break
            want = ["IP address, part %d of 4" % n for n in range(1, 5)]
            found = False
            for i in range(app.childCount):
                frame = app.getChildAtIndex(i)
                if frame is None:
                    continue
                fields = check_window(frame, "%s, %r" % (what, frame.name))
                if fields and fields != want:
                    fail(what, "address fields named %s" % fields)
                found = found or fields == want
            if "-address-" in what and not found:
                fail(what, "no address fields named %s" % want)
            shown += 1
            print("checked %s" % what, flush=True)
            proc.stdin.write("\n")
            proc.stdin.flush()
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)
    if shown < 13:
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


def main():
    mode = sys.argv[1]
    if mode == "dialogs":
        dialogs(sys.argv[2], sys.argv[3])
    elif mode == "names":
        window_names(sys.argv[2], float(sys.argv[3]))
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
