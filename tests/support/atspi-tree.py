#!/usr/bin/env python3
"""Prints, as one JSON document, the accessibility tree that the desktop's
accessibility bus (AT-SPI) holds for the application with process id PID:
its windows and everything below them, as a screen reader reads them.

    atspi-tree.py PID

Each node is {"role", "name", "depth", "states"}, in document order; a live
region (status or alert) also has its "text". The
walk is bounded, so a runaway tree cannot hang the caller.
"""
import json
import sys

import pyatspi

MAX_NODES = 3000
MAX_DEPTH = 60


# What a screen reader announces of a live region is its text.
LIVE_ROLES = ("status bar", "notification")


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def walk(accessible, depth, out):
    if accessible is None or len(out) >= MAX_NODES or depth > MAX_DEPTH:
        return
    try:
        states = accessible.getState()
        role = accessible.getRoleName()
        node = {
            "role": role,
            "name": accessible.name or "",
            "depth": depth,
            "states": sorted(pyatspi.stateToString(s) for s in states.getStates()),
        }
        if role in LIVE_ROLES:
            node["text"] = text_of(accessible)
        out.append(node)
        children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except Exception as failure:  # a node that vanished while being read
        out.append({"role": "unreadable", "name": str(failure), "depth": depth, "states": []})
        return
    for child in children:
        walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    apps = []
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                apps.append(app)
        except Exception:
            continue
    nodes = []
    for app in apps:
        walk(app, 0, nodes)
    json.dump({"applications": len(apps), "nodes": nodes}, sys.stdout)


if __name__ == "__main__":
    main()
