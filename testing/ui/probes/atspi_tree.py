#!/usr/bin/python3
"""Prints the accessibility (AT-SPI) tree of one running program, one line per object:
depth, role, name and the names of the objects labelling it; with --values also the object's
current value (objects with one, such as sliders, and a pop-up's choice; else empty), its
description and its actions; with --extents also where it is on the screen as a reader is told
it ("x,y,width,height"); with --states also its states among focusable, focused, selected,
checked, showing and enabled.
With --press NAME it first does the first action of the first object so named, as a screen
reader's user would; with --when-selected it presses only once that object is selected (a program
that selects what it has just added, once all of it is in); with --unnamed it adds a line
"unnamed: ..." for each object a person can use (focusable, or of a control's role) that has no
name; with --until TEXT it then waits (bounded) for an object whose name starts with TEXT before
printing; with --gone TEXT it waits (bounded) until no object's name starts with TEXT, and prints
the tree as it is once the time is up. Waits (bounded) for the program to appear on the
accessibility bus.
Usage: atspi_tree.py [--values] [--states] [--extents] [--unnamed] [--press NAME [--when-selected]]
       [--until TEXT] [--gone TEXT] APPLICATION-NAME [SECONDS]"""
import sys
import time

import pyatspi


def extras(node):
    value = ""
    try:
        v = node.queryValue()
        value = "%g/%g" % (v.currentValue, v.maximumValue)
    except NotImplementedError:
        # A pop-up's value is the choice it shows, read as its text.
        if node.getRoleName() == "combo box":
            try:
                t = node.queryText()
                value = t.getText(0, t.characterCount)
            except NotImplementedError:
                pass
    actions = []
    try:
        a = node.queryAction()
        actions = [a.getName(i) for i in range(min(a.nActions, 20))]
    except NotImplementedError:
        pass
    return "|%s|%s|%s" % (value, node.description or "", ",".join(actions))


STATES = (("focusable", pyatspi.STATE_FOCUSABLE), ("focused", pyatspi.STATE_FOCUSED),
          ("selected", pyatspi.STATE_SELECTED), ("checked", pyatspi.STATE_CHECKED),
          ("showing", pyatspi.STATE_SHOWING), ("enabled", pyatspi.STATE_ENABLED))


def states(node):
    held = node.getState()
    return "|" + ",".join(name for name, state in STATES if held.contains(state))


CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "combo box", "text",
                 "slider", "scroll bar", "spin button", "list", "list item", "page tab", "menu item",
                 "table", "table cell", "tree", "tree item"}


def unnamed(out):
    """The lines of objects a person can use that have no name."""
    found = []
    for line in out:
        fields = line.split("|")
        role, name = fields[1], fields[2]
        focusable = "focusable" in line.rsplit("|", 1)[-1].split(",")
        if not name and (role in CONTROL_ROLES or focusable):
            found.append("unnamed: " + line)
    return found


def extents(node):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return "|%d,%d,%d,%d" % (e.x, e.y, e.width, e.height)
    except NotImplementedError:
        return "|"


def walk(node, depth, out, values, with_states=False, with_extents=False):
    try:
        role = node.getRoleName()
        name = node.name or ""
        labels = []
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    labels.append(relation.getTarget(i).name or "")
        line = "%d|%s|%s|%s" % (depth, role, name, ",".join(labels))
        if values:
            line += extras(node)
        if with_extents:
            line += extents(node)
        if with_states:
            line += states(node)
        out.append(line)
        for i in range(min(node.childCount, 500)):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, out, values, with_states, with_extents)
    except Exception as e:  # an object gone while walking
        out.append("%d|error|%s|" % (depth, e))


def find(node, name, depth=0, prefix=False):
    if node is None or depth > 40:
        return None
    if node.name == name or (prefix and (node.name or "").startswith(name)):
        return node
    for i in range(min(node.childCount, 500)):
        found = find(node.getChildAtIndex(i), name, depth + 1, prefix)
        if found is not None:
            return found
    return None


def main():
    args = sys.argv[1:]
    values = "--values" in args
    with_states = "--states" in args or "--unnamed" in args
    report_unnamed = "--unnamed" in args
    when_selected = "--when-selected" in args
    with_extents = "--extents" in args
    args = [a for a in args if a not in ("--values", "--states", "--extents", "--unnamed", "--when-selected")]
    press = None
    if "--press" in args:
        at = args.index("--press")
        press = args[at + 1]
        del args[at:at + 2]
    until = None
    if "--until" in args:
        at = args.index("--until")
        until = args[at + 1]
        del args[at:at + 2]
    gone = None
    if "--gone" in args:
        at = args.index("--gone")
        gone = args[at + 1]
        del args[at:at + 2]
    wanted = args[0]
    limit = time.monotonic() + (float(args[1]) if len(args) > 1 else 20.0)
    while time.monotonic() < limit:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == wanted and app.childCount > 0:
                if press is not None:
                    target = find(app, press)
                    if target is None:
                        break  # not there yet: the windows are still coming
                    if when_selected and not target.getState().contains(pyatspi.STATE_SELECTED):
                        break  # still being added
                    target.queryAction().doAction(0)
                    press = None
                if until is not None and find(app, until, prefix=True) is None:
                    break  # what the press brings is still coming
                if gone is not None and find(app, gone, prefix=True) is not None and time.monotonic() + 0.5 < limit:
                    break  # what the press ends is still there
                out = []
                walk(app, 0, out, values, with_states, with_extents)
                if report_unnamed:
                    out += unnamed(out)
                print("\n".join(out))
                return 0
        time.sleep(0.2)
    print("no application named %s on the accessibility bus" % wanted, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
