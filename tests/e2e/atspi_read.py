"""What a screen reader reads of one process's windows over AT-SPI: every object of role
"notification" with its name and description, as JSON lines. Runs under the system's python3
with pyatspi: atspi_read.py PID"""
import json
import sys

import pyatspi

pid = int(sys.argv[1])


def walk(acc, depth=0):
    if acc is None or depth > 4:
        return
    try:
        role = acc.getRoleName()
        if role == "notification":
            print(json.dumps({"role": role, "name": acc.name, "description": acc.description,
                              "showing": acc.getState().contains(pyatspi.STATE_SHOWING)},
                             ensure_ascii=False), flush=True)
        for i in range(acc.childCount):
            walk(acc.getChildAtIndex(i), depth + 1)
    except Exception as e:  # an object that went away while it was read
        print(json.dumps({"error": str(e)}), file=sys.stderr)


desktop = pyatspi.Registry.getDesktop(0)
for app in desktop:
    try:
        if app is not None and app.get_process_id() == pid:
            walk(app)
    except Exception as e:
        print(json.dumps({"error": str(e)}), file=sys.stderr)
