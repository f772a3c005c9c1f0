#!/usr/bin/env python3
"""scripts/check_layout on a small tree of its own: every include the layout refuses is named
with its file and line, and the ones it allows pass."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check_layout")

# Files of the tree, each including the next one's path where a case says so.
FILES = [
    "core/base/log.h", "core/records/config.h", "core/text/dictionary.h", "core/audio/recorder.h",
    "core/speech/transcriber.h", "core/speech/gpu/cuda_installer.h", "core/services/http_user.h",
    "core/dictation/pipeline.h", "platform/base.h", "platform/x11/key_hook.h", "platform/wayland/portal.h",
    "ui/widget.h", "app.h",
]

# (including file, included file, refused)
CASES = [
    ("core/records/config.h", "core/base/log.h", False),
    ("core/speech/transcriber.h", "core/audio/recorder.h", False),
    ("core/speech/gpu/cuda_installer.h", "core/speech/transcriber.h", False),
    ("core/dictation/pipeline.h", "core/services/http_user.h", False),
    ("platform/x11/key_hook.h", "platform/base.h", False),
    ("platform/wayland/portal.h", "core/base/log.h", False),
    ("ui/widget.h", "platform/x11/key_hook.h", False),
    ("app.h", "core/dictation/pipeline.h", False),
    ("core/base/log.h", "core/records/config.h", True),
    ("core/records/config.h", "core/dictation/pipeline.h", True),
    ("core/audio/recorder.h", "core/speech/transcriber.h", True),
    ("core/text/dictionary.h", "core/services/http_user.h", True),
    ("core/services/http_user.h", "ui/widget.h", True),
    ("core/speech/transcriber.h", "platform/base.h", True),
    ("core/base/log.h", "app.h", True),
    ("platform/base.h", "core/records/config.h", True),
    ("platform/wayland/portal.h", "platform/x11/key_hook.h", True),
]


class CheckLayoutTest(unittest.TestCase):
    def run_check(self, including, included):
        with tempfile.TemporaryDirectory() as tree:
            for name in FILES:
                os.makedirs(os.path.join(tree, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(tree, name), "w", encoding="utf-8") as file:
                    file.write("#pragma once\n#include <string>\n")
            with open(os.path.join(tree, including), "a", encoding="utf-8") as file:
                file.write(f'#include "{included}"\n')
            return subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)

    def test_each_include_is_judged_by_the_rooms_it_joins(self):
        for including, included, refused in CASES:
            with self.subTest(including=including, included=included):
                run = self.run_check(including, included)
                self.assertEqual(run.returncode, 1 if refused else 0, run.stdout)
                if refused:
                    self.assertIn(f'src/{including}:3: #include "{included}": ', run.stdout)

    def test_the_real_tree_keeps_the_layout(self):
        run = subprocess.run([sys.executable, CHECK], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)


if __name__ == "__main__":
    unittest.main()
