#!/usr/bin/python3
"""Prints, as JSON lines, the accessible objects (role, name, description) of the program with
the given pid, as a screen reader sees them over AT-SPI. Run with Debian's python3, which has
pyatspi: python3-pyatspi."""
import json
import sys

import pyatspi


def walk(obj, top=None, depth=0):
    """Each object with the role and name of the top-level window it is in."""
    if obj is None or depth > 30:
        return
    try:
        here = {"role": obj.getRoleName(), "name": obj.name, "description": obj.description}
        if depth == 1:
            top = here
        if top is not None:
            yield dict(here, window_role=top["role"], window=top["name"])
        for child in obj:
            yield from walk(child, top, depth + 1)
    except Exception:  # the object went while we read it
        return


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for node in walk(app):
            print(json.dumps(node, ensure_ascii=False))


if __name__ == "__main__":
    main()
