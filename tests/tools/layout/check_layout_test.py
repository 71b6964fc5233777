#!/usr/bin/env python3
"""The dependency-rule check, on small trees that each break one rule, and on one that breaks none."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), "../../../tools/layout/check_layout.py")


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["git", "init", "-q", root], check=True)
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as handle:
                handle.write(text)
        result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return result.returncode, result.stdout


class CheckLayoutTest(unittest.TestCase):
    def test_a_tree_that_follows_the_rule_passes(self):
        code, out = run_on({
            "platform/lib/A.h": "#pragma once\n",
            "recovery/files/RecoveryFiles.h": '#include "platform/lib/A.h"\n',
            "recovery/boot/B.cpp": '#include "recovery/files/RecoveryFiles.h"\n#include "BInternal.h"\n',
            "recovery/boot/BInternal.h": "",
            "tests/recovery/boot/BTest.cpp": '#include "recovery/boot/BInternal.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_each_breach_is_named(self):
        cases = [
            ({"recovery/core/R.h": "", "platform/lib/P.cpp": '#include "recovery/core/R.h"\n'},
             "platform code may not include a driver"),
            ({"recovery/core/R.h": "", "display_check/D.cpp": '#include "recovery/core/R.h"\n'},
             "one driver may not include another"),
            ({"recovery/disk/DiskInternal.h": "", "recovery/core/C.cpp": '#include "recovery/disk/DiskInternal.h"\n'},
             "an internal header is for its own folder"),
            ({"recovery/core/C.h": '#include "recovery/acquire/A.h"\n',
              "recovery/acquire/A.h": '#include "recovery/core/C.h"\n'},
             "cycle acquire -> core -> acquire"),
        ]
        for files, message in cases:
            with self.subTest(message=message):
                code, out = run_on(files)
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)


if __name__ == "__main__":
    unittest.main()
