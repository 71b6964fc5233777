#!/usr/bin/env python3
"""Tests of timeline.py on serial logs written here, as the runner and the agent print them
(escape sequences and carriage returns included): what each variant must show to pass, and the
moments whose absence fails it."""
import os
import subprocess
import sys
import tempfile
import unittest

TIMELINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "timeline.py")

LOCAL_RUN = [
    "TIMELINE 5000 trigger the user asks for a recovery (StartRecovery, trigger 1: user)",
    'TIMELINE 5020 screen "KX Tidemark" You have asked to restore your operating system. '
    "[Restore from network / Restore from local drive / Cancel]",
    "RUNNER SCREENSHOT demo_source_menu ready",
    "TIMELINE 7020 picture the screen was held 2000 ms for its picture",
    'TIMELINE 7021 answer "Restore from local drive"',
    'TIMELINE 7100 screen-progress "KX Tidemark" Loading Recovery Software from Local Hard Drive',
    "TIMELINE 7200 manifest verified: agent version 12 from the local drive (candidate 1 of 1)",
    "TIMELINE 9200 ramdisk-created 1073741824 bytes in blocks of 512",
    'TIMELINE 9250 ramdisk file system mounted on the RAM disk by "FAT File System Driver"',
    'TIMELINE 9260 progress Copying "agent\\payload.bin"',
    "RUNNER SCREENSHOT demo_progress ready",
    "TIMELINE 10260 picture the screen was held 1000 ms for its picture",
    "TIMELINE 10400 configuration OsRecoveryImageSign, 256 bytes",
    "TIMELINE 10401 configuration OsRecoveryManaged, 1 bytes",
    "TIMELINE 10500 boot-option Boot0003 written",
    "TIMELINE 10501 boot-current Boot0003",
    "TIMELINE 10510 agent started",
    "RUNNER AGENT load options: none (0 bytes)",
    "RUNNER AGENT file agent\\payload.bin 786432 bytes",
    "RUNNER AGENT files: 2, 786688 bytes",
    "TIMELINE 10530 agent-report load options 0 bytes; BootCurrent=Boot0003; 5 of 7 variables; 2 files, 786688 bytes",
    "RUNNER AGENT SHUTS DOWN",
    "TIMELINE 10540 reset shutdown",
]

TAMPERED_RUN = LOCAL_RUN[:10] + [
    "TIMELINE 9400 status OsRecoveryStatus = 0x00000010",
    'TIMELINE 9500 screen-failure "KX Tidemark Failed" Execution Status: No recovery source was found. (status 0x00000010)',
    'TIMELINE 9600 answer "Ok"',
    "TIMELINE 9700 reset cold",
]


def run(lines, variant):
    with tempfile.NamedTemporaryFile("wb", suffix=".log", delete=False) as log:
        # The console's colour changes and line ends, as OVMF's serial terminal writes them.
        log.write(b"".join(b"\x1b[0m" + line.encode() + b"\r\n" for line in lines))
    try:
        done = subprocess.run([sys.executable, TIMELINE, log.name, variant], capture_output=True, text=True)
    finally:
        os.unlink(log.name)
    return done.returncode, done.stdout


class TimelineTest(unittest.TestCase):
    def test_a_whole_local_run_passes_with_its_figures(self):
        status, out = run(LOCAL_RUN, "local")
        self.assertEqual(status, 0, out)
        self.assertIn('-> "Restore from local drive"', out)
        self.assertIn("picture build/screens/ovmf/demo_source_menu.png (screen held 2.0 s)", out)
        self.assertIn("2 files, 786,688 bytes", out)
        # From the mount (9.250) to the configuration (10.400), less the second held for the picture.
        self.assertIn("in 150 ms", out)
        self.assertIn("started as Boot0003", out)
        self.assertTrue(out.splitlines()[-1].startswith("PASSED: a user-started recovery from the local TM_AED folder"))
        # Trigger to shutdown 5.54 s, of which 3 s held for pictures.
        self.assertIn("2.5 s after the trigger", out)

    def test_a_missing_moment_fails_the_local_run_and_is_named(self):
        cases = [
            {"drop": "manifest verified", "named": "a verified manifest"},
            {"drop": "ramdisk file system", "named": "the RAM disk's file system"},
            {"drop": "agent started", "named": "the agent's start"},
            {"drop": "reset shutdown", "named": "the agent's shutdown"},
        ]
        for case in cases:
            with self.subTest(case["drop"]):
                status, out = run([line for line in LOCAL_RUN if case["drop"] not in line], "local")
                self.assertEqual(status, 1, out)
                self.assertIn(case["named"], out.splitlines()[-1])

    def test_a_local_run_needs_the_fat_driver_and_the_source_it_names(self):
        other_driver = [line.replace("FAT File System Driver", "Some Other Driver") for line in LOCAL_RUN]
        status, out = run(other_driver, "local")
        self.assertEqual(status, 1)
        self.assertIn("OVMF's FAT driver", out.splitlines()[-1])
        # The same log read as a network run: its manifest came from the wrong source.
        status, out = run(LOCAL_RUN, "network")
        self.assertEqual(status, 1)
        self.assertIn("a manifest from the network", out.splitlines()[-1])

    def test_the_tampered_run_passes_on_the_failure_screen_and_names_its_result(self):
        status, out = run(TAMPERED_RUN, "tampered")
        self.assertEqual(status, 0, out)
        verdict = out.splitlines()[-1]
        self.assertIn("No recovery source was found. (status 0x00000010)", verdict)
        self.assertIn("nothing was booted", verdict)
        self.assertIn("the copy ended at agent\\payload.bin", out)

    def test_a_tampered_folder_whose_agent_starts_fails(self):
        status, out = run(TAMPERED_RUN + ["TIMELINE 9800 agent started"], "tampered")
        self.assertEqual(status, 1)
        self.assertIn("an agent was started", out.splitlines()[-1])
        status, out = run([line for line in TAMPERED_RUN if "screen-failure" not in line], "tampered")
        self.assertEqual(status, 1)
        self.assertIn("the failure screen", out.splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
