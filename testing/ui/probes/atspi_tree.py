#!/usr/bin/python3
"""Prints the accessibility (AT-SPI) tree of one running program, one line per object:
depth, role, name and the names of the objects labelling it. Waits (bounded) for the program
to appear on the accessibility bus. Usage: atspi_tree.py APPLICATION-NAME [SECONDS]"""
import sys
import time

import pyatspi


def walk(node, depth, out):
    try:
        role = node.getRoleName()
        name = node.name or ""
        labels = []
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    labels.append(relation.getTarget(i).name or "")
        out.append("%d|%s|%s|%s" % (depth, role, name, ",".join(labels)))
        for i in range(min(node.childCount, 500)):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception as e:  # an object gone while walking
        out.append("%d|error|%s|" % (depth, e))


def main():
    wanted = sys.argv[1]
    limit = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 20.0)
    while time.monotonic() < limit:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == wanted and app.childCount > 0:
                out = []
                walk(app, 0, out)
                print("\n".join(out))
                return 0
        time.sleep(0.2)
    print("no application named %s on the accessibility bus" % wanted, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
