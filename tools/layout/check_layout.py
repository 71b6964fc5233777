#!/usr/bin/env python3
"""Checks the tree's dependency rule on every quoted #include:

- platform/ includes nothing of the drivers or the tests;
- no driver (recovery/, display_check/, usb_port_policy/) includes another driver;
- within the recovery driver the folders include each other without a cycle;
- a header named *Internal.h is included only from its own folder and that folder's tests.

Usage: check_layout.py [ROOT]. Prints every breach with the file and line and exits 1 when there
is one, 0 otherwise.
"""
import os
import re
import subprocess
import sys

DRIVERS = ("recovery", "display_check", "usb_port_policy")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def tracked_sources(root):
    listing = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard", "*.h", "*.cpp", "*.c", "*.cc"],
                             check=True, capture_output=True, text=True).stdout.split()
    return [path for path in listing if os.path.exists(os.path.join(root, path))]


def resolve(root, includer, target, known):
    """The repository path an include names, or None for a generated or system header."""
    for base in (os.path.dirname(includer), "", "tests"):
        candidate = os.path.normpath(os.path.join(base, target))
        if candidate in known:
            return candidate
    return None


def driver_of(path):
    top = path.split("/", 1)[0]
    return top if top in DRIVERS else None


def recovery_folder(path):
    parts = path.split("/")
    return parts[1] if parts[0] == "recovery" and len(parts) > 2 else None


def find_cycle(graph):
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../.."))
    sources = tracked_sources(root)
    known = set(sources)
    breaches = []
    folder_edges = {}
    edge_example = {}
    for path in sources:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as handle:
            lines = handle.read().split("\n")
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(root, path, match.group(1), known)
            if target is None:
                continue
            where = f"{path}:{number}: includes {target}"
            if path.startswith("platform/") and (driver_of(target) or target.startswith("tests/")):
                breaches.append(f"{where}: platform code may not include a driver or a test")
            source_driver, target_driver = driver_of(path), driver_of(target)
            if source_driver and target_driver and source_driver != target_driver:
                breaches.append(f"{where}: one driver may not include another")
            if os.path.basename(target).endswith("Internal.h"):
                home = os.path.dirname(target)
                own = os.path.dirname(path)
                if own != home and own != os.path.join("tests", home):
                    breaches.append(f"{where}: an internal header is for its own folder and its tests")
            source_folder, target_folder = recovery_folder(path), recovery_folder(target)
            if source_folder and target_folder and source_folder != target_folder:
                folder_edges.setdefault(source_folder, set()).add(target_folder)
                edge_example.setdefault((source_folder, target_folder), where)
    cycle = find_cycle(folder_edges)
    if cycle:
        steps = [edge_example[(a, b)] for a, b in zip(cycle, cycle[1:])]
        breaches.append("recovery folders include each other in a cycle " + " -> ".join(cycle) + ":\n  " +
                        "\n  ".join(steps))
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"check_layout: {len(breaches)} breach(es) of the dependency rule")
        return 1
    order = ", ".join(f"{k} -> {'/'.join(sorted(v))}" for k, v in sorted(folder_edges.items()))
    print(f"check_layout: {len(sources)} files follow the dependency rule ({order})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
