#!/usr/bin/env python3
"""The screen renderer: a picture for every screen, and a report of exactly the lines that do not fit
(wide East Asian characters counting two columns)."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

RENDER = os.path.join(os.path.dirname(__file__), "../../../tools/screens/render_screens.py")


def screen(language, lines, options=()):
    return {"language": language, "path": "sample", "number": 1, "member": "ShowChoiceBox", "title": "KX Tidemark",
            "lines": list(lines), "options": list(options), "items": [], "default": 0, "prompt": None}


class RenderScreensTest(unittest.TestCase):
    def run_on(self, screens, *extra):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "screens.json")
            with open(source, "w", encoding="utf-8") as handle:
                json.dump(screens, handle, ensure_ascii=False)
            out = os.path.join(folder, "out")
            result = subprocess.run([sys.executable, RENDER, source, out, *extra], capture_output=True, text=True)
            pictures = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs
                              if f.endswith(".png"))
            return result, pictures

    def test_only_the_lines_wider_than_the_box_are_reported(self):
        screens = [
            screen("en-US", ["x" * 72, "y" * 73]),
            screen("ja-JA", ["復" * 36, "復" * 37], ["キャンセル"]),
        ]
        result, pictures = self.run_on(screens)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(pictures, ["en-US/sample-1.png", "ja-JA/sample-1.png"])
        wide = [line for line in result.stdout.splitlines() if line.startswith("WIDE")]
        self.assertEqual(wide, ["WIDE en-US sample screen 1 line 2: 73 columns, the box holds 72",
                                "WIDE ja-JA sample screen 1 line 2: 74 columns, the box holds 72"])

    def test_wide_lines_fail_only_when_asked(self):
        result, _ = self.run_on([screen("de-DE", ["z" * 90])], "--fail-on-wide")
        self.assertEqual(result.returncode, 1)

    def test_unreadable_input_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([sys.executable, RENDER, os.path.join(folder, "missing.json"), folder],
                                    capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read", result.stderr)


if __name__ == "__main__":
    unittest.main()
