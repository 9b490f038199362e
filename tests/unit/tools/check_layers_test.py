#!/usr/bin/env python3
"""tools/check-layers over small source trees: what it lets through and what it reports."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "tools", "check-layers")


def run(files):
    """Writes files ({path under src: text}) to a fresh tree; the checker's status and lines."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for folder in ("app", "mainframe", "windows", "browser", "widgets", "external",
                       "platform", "core"):
            os.makedirs(os.path.join(src, folder))
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_downward_and_outside_includes_pass(self):
        status, out = run({
            "core/C.h": "#include <QString>\n#include <vector>\n",
            "platform/P.h": '#include "core/C.h"\n#include "platform/Q.h"\n#include "Q.h"\n',
            "platform/Q.h": "",
            "widgets/W.cpp": '#include "platform/P.h"\n#include <core/C.h>\n',
            "windows/V.cpp": '#include "widgets/W.h"\n#include "browser/B.h"\n',
            "widgets/W.h": "", "browser/B.h": "",
            "mainframe/M.cpp": '#include "windows/V.h"\n#include "external/E.h"\n// #include "app/A.h"\n',
            "windows/V.h": "", "external/E.h": "",
            "app/A.cpp": '#include "mainframe/M.h"\n#include "core/C.h"\n',
            "mainframe/M.h": "",
        })
        self.assertEqual((status, out), (0, []))

    def test_each_offending_include_is_named_with_file_and_line(self):
        cases = [
            # (files, the line expected in the report)
            ({"core/C.cpp": '\n#include "platform/P.h"\n', "platform/P.h": ""},
             "src/core/C.cpp:2: upward include core -> platform"),
            ({"widgets/T.h": '#include "external/S.h"\n', "external/S.h": ""},
             "src/widgets/T.h:1: same level include widgets -> external"),
            ({"windows/V.cpp": '  #  include <app/A.h>\n', "app/A.h": ""},
             "src/windows/V.cpp:1: upward include windows -> app"),
            ({"browser/H.cpp": '#include "../mainframe/O.h"\n', "mainframe/O.h": ""},
             "src/browser/H.cpp:1: upward include browser -> mainframe"),
            ({"tools/X.h": ""},
             "src/tools/: folder has no layer"),
        ]
        for files, expected in cases:
            with self.subTest(expected=expected):
                status, out = run(files)
                self.assertEqual(status, 1, out)
                self.assertTrue(any(line.startswith(expected) for line in out), out)

    def test_a_circle_is_reported_with_its_folders(self):
        status, out = run({
            "mainframe/M.cpp": '#include "windows/V.h"\n', "windows/V.h": "",
            "windows/V.cpp": '#include "mainframe/O.h"\n', "mainframe/O.h": "",
        })
        self.assertEqual(status, 1)
        self.assertIn("src/windows/V.cpp:1: upward include windows -> mainframe: "
                      '#include "mainframe/O.h"', out)
        self.assertIn("include circle between mainframe, windows", out)


if __name__ == "__main__":
    unittest.main()
