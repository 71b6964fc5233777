#!/usr/bin/env python3
"""Prints the recovery demo's timeline from a serial log and judges the run.

Usage: timeline.py SERIAL-LOG VARIANT [PICTURE-FOLDER]
       (VARIANT: local, network or tampered; PICTURE-FOLDER where run-ovmf copied the screens' pictures,
       default build/screens/ovmf)

The runner and the demo agent print "TIMELINE <ms> <event> <details>" lines (milliseconds since
power-on) and "RUNNER AGENT ..." lines with what the agent was handed. This reads them back and
prints one line per moment a firmware engineer looks for: trigger, screens, manifest verified,
RAM disk, files staged, agent started, what the agent reported, reset; with each screen the
picture run-ovmf took of it. Time a screen was held for its picture is left out of the figures.
Then one verdict line.
Exit status: 0 when the run did what the variant must do, else 1.

local, network: the source menu answered, a verified manifest, the RAM disk's file system served by
          OVMF's FAT driver, the files staged, the agent started and reporting, and the agent's
          shutdown.
tampered: the failure screen shown with the result the run recorded, no agent started, and the
          recovery's reset.
"""
import re
import sys

ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
TIMELINE = re.compile(r"TIMELINE (\d+) (\S+) ?(.*)")
AGENT = re.compile(r"RUNNER AGENT (.*)")


def read_lines(path):
    with open(path, "rb") as handle:
        text = handle.read().decode("utf-8", "replace")
    return [ESCAPES.sub("", line).replace("\r", "") for line in text.split("\n")]


PICTURE = re.compile(r"RUNNER SCREENSHOT ([a-z0-9_]+)")
# The NIC address service's line when OVMF's DHCP client has its lease; it carries no time of its
# own and stands in the timeline after the moment printed before it.
LEASE = re.compile(r"RUNNER NET lease (\S+) gateway (\S+) after (\d+) ms")


def parse(lines):
    """The timeline events (ms, kind, details), the agent's lines, and the pictures in order."""
    events, agent, pictures = [], [], []
    for line in lines:
        match = TIMELINE.search(line)
        if match:
            events.append((int(match.group(1)), match.group(2), match.group(3)))
            continue
        match = AGENT.search(line)
        if match:
            agent.append(match.group(1))
            continue
        match = PICTURE.search(line)
        if match:
            pictures.append(match.group(1))
            continue
        match = LEASE.search(line)
        if match:
            events.append((events[-1][0] if events else 0, "lease",
                           f"DHCP lease {match.group(1)} from OVMF's DHCP client, {match.group(3)} ms after it was asked for"))
    return events, agent, pictures


def held_between(events, start, end):
    """Milliseconds the screens were held for pictures between start and end."""
    total = 0
    for ms, kind, details in events:
        match = re.match(r"the screen was held (\d+) ms", details) if kind == "picture" else None
        if match and start <= ms <= end:
            total += int(match.group(1))
    return total


def duration(ms):
    return f"{ms} ms" if ms < 1000 else f"{ms / 1000:.1f} s"


def seconds(ms):
    return f"{ms / 1000:8.3f}"


def first(events, kind):
    return next((event for event in events if event[1] == kind), None)


def build_rows(events, agent, pictures, screens):
    """The timeline's rows: (ms, what, details), in the order they happened."""
    rows = []
    mounted = first(events, "ramdisk")
    config = first(events, "configuration")
    pictures = list(pictures)
    for ms, kind, details in events:
        if kind == "trigger":
            rows.append((ms, "trigger", details))
        elif kind == "answer" and rows and rows[-1][1] == "screen":
            head, *rest = rows[-1][2].split("\n")
            rows[-1] = (rows[-1][0], rows[-1][1], "\n".join([head + " -> " + details] + rest))
        elif kind == "picture" and rows and pictures:
            held = re.match(r"the screen was held (\d+) ms", details)
            where = f"{screens}/{pictures.pop(0)}.png"
            index = next((i for i in range(len(rows) - 1, -1, -1) if rows[i][1] == "screen"), len(rows) - 1)
            row = rows[index]
            rows[index] = (row[0], row[1], row[2] + f"\npicture {where} (screen held {int(held.group(1)) / 1000:.1f} s)")
        elif kind == "screen":
            rows.append((ms, "screen", "choice box " + details))
        elif kind == "screen-progress":
            rows.append((ms, "screen", "progress box " + details))
        elif kind == "screen-failure":
            rows.append((ms, "screen", "failure screen " + details))
        elif kind == "manifest":
            rows.append((ms, "manifest", details))
        elif kind == "ramdisk-created":
            manifest = [event for event in events if event[1] == "manifest" and event[0] <= ms]
            since = f", {duration(ms - manifest[-1][0])} after the manifest (the platform's RAM-disk service clears it)" if manifest else ""
            size = re.match(r"(\d+) bytes in blocks of (\d+)", details)
            shown = f"{int(size.group(1)) / 2**30:g} GiB, {size.group(2)}-byte blocks" if size else details
            rows.append((ms, "RAM disk", f"registered with OVMF's RAM-disk driver: {shown}{since}"))
        elif kind == "ramdisk":
            made = first(events, "ramdisk-created")
            took = f" ({duration(ms - made[0])} after it was registered: partitioned and formatted)" if made else ""
            rows.append((ms, "RAM disk", details.replace("file system mounted on the RAM disk by", "mounted by OVMF's") + took))
        elif kind == "lease":
            rows.append((ms, "network", details, False))
        elif kind == "status":
            rows.append((ms, "status", details))
        elif kind == "boot-option":
            rows.append((ms, "boot option", details))
        elif kind == "agent":
            current = first(events, "boot-current")
            rows.append((ms, "agent", f"started as {current[2] if current else '(no BootCurrent)'}: \\efi\\boot\\bootx64.efi from the RAM disk"))
        elif kind == "reset":
            who = "the agent powers off" if details == "shutdown" else "the recovery resets the platform"
            rows.append((ms, "reset", f"{details} ({who})"))
    if config:
        start = mounted[0] if mounted else None
        held = held_between(events, start, config[0]) if start is not None else 0
        span = f" in {duration(config[0] - start - held)}" if start is not None else ""
        rows.append((config[0], "files staged", f"{staged_files(agent)}{span}, from the mount to the agent's configuration"))
        names = [details.split(",")[0] for _, kind, details in events if kind == "configuration"]
        rows.append((config[0], "configuration", f"{len(names)} agent variables: {', '.join(names)}"))
    elif mounted:
        copied = [details for ms, kind, details in events if kind == "progress" and ms >= mounted[0]]
        last = re.sub(r'^\S+ "(.*)"$', r"\1", copied[-1]) if copied else "no file"
        rows.append((mounted[0], "files staged", f"not all: the copy ended at {last}; no agent configuration written"))
    report = first(events, "agent-report")
    if report:
        shown = [line for line in agent if line != "SHUTS DOWN"]
        rows.append((report[0], "agent reported", "\n".join(shown)))
    rows.sort(key=lambda row: row[0])
    return rows


def staged_files(agent):
    """"N files, B bytes" from the agent's listing of its volume."""
    line = next((line for line in agent if line.startswith("files: ")), None)
    match = re.match(r"files: (\d+), (\d+) bytes", line or "")
    return f"{match.group(1)} files, {int(match.group(2)):,} bytes" if match else "the files"


def verdict(variant, events, agent):
    """(passed, text)."""
    kinds = {kind for _, kind, _ in events}
    reset = first(events, "reset")
    source = {"local": "the local TM_AED folder",
              "network": "the loopback HTTP server over OVMF's own NIC"}.get(variant, "")
    if variant == "tampered":
        screen = first(events, "screen-failure")
        missing = [name for name, ok in (("the failure screen", screen), ("a reset", reset)) if not ok]
        if "agent" in kinds:
            return False, "an agent was started from a folder changed after signing"
        if missing:
            return False, "missing: " + ", ".join(missing)
        return True, f"the tampered folder ended on the failure screen {screen[2]}; nothing was booted; reset {reset[2]}"
    needed = [("trigger", "the trigger"), ("screen", "the source menu"), ("manifest", "a verified manifest"),
              ("ramdisk", "the RAM disk's file system"), ("configuration", "the agent's configuration"),
              ("agent", "the agent's start"), ("agent-report", "the agent's report")]
    missing = [name for kind, name in needed if kind not in kinds]
    manifest = first(events, "manifest")
    expected = "from the network" if variant == "network" else "from the local drive"
    if manifest and expected not in manifest[2]:
        missing.append(f"a manifest {expected} (found {manifest[2]})")
    mounted = first(events, "ramdisk")
    if mounted and "FAT" not in mounted[2]:
        missing.append("OVMF's FAT driver on the RAM disk (found " + mounted[2] + ")")
    if not reset or reset[2] != "shutdown":
        missing.append("the agent's shutdown")
    if missing:
        return False, "missing: " + ", ".join(missing)
    version = re.search(r"agent version (\d+)", first(events, "manifest")[2])
    staged = staged_files(agent)
    trigger = first(events, "trigger")[0]
    held = held_between(events, trigger, reset[0])
    return True, (f"a user-started recovery from {source}: agent version {version.group(1) if version else '?'} "
                  f"verified, {staged} staged, agent booted from the RAM disk, machine shut down "
                  f"{(reset[0] - trigger - held) / 1000:.1f} s after the trigger"
                  + (f" (not counting {held / 1000:.1f} s the screens were held for their pictures)" if held else ""))


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in ("local", "tampered", "network"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    screens = sys.argv[3] if len(sys.argv) == 4 else "build/screens/ovmf"
    events, agent, pictures = parse(read_lines(sys.argv[1]))
    print(f"timeline (seconds since power-on, from {sys.argv[1]}):")
    for row in build_rows(events, agent, pictures, screens):
        ms, what, details = row[:3]
        timed = len(row) < 4 or row[3]
        lines = details.split("\n")
        print(f"  {seconds(ms) if timed else '':>8}  {what:<15} {lines[0]}")
        for more in lines[1:]:
            print(f"  {'':8}  {'':<15} {more}")
    passed, text = verdict(sys.argv[2], events, agent)
    print(("PASSED: " if passed else "FAILED: ") + text)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
