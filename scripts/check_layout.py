#!/usr/bin/python3
"""Layout checks over the #include "..." lines of src/.

  check_layout.py standins   fails when a *_standin.h includes a project header
  check_layout.py floors     fails when a folder includes a folder of a higher floor, or a sub-floor of thing/ one
                             of a higher sub-floor

Floors, bottom up; folders on one floor may include each other. Where data must flow upward, the lower floor
declares a port (a struct of function pointers) that daemon/ fills at start-up. thing/ is stacked again inside:
each of its sub-floors includes only its own and lower ones, while code of other folders may include any."""
import os
import re
import sys

FLOORS = [
    ["platform"],
    ["runtime"],
    ["bus"],
    ["store"],
    ["coord"],
    ["zcl"],
    ["devices"],
    ["automation", "binding", "cloud", "thing"],
    ["net"],
    ["commands"],
    ["daemon"],
]
LEVEL = {folder: n for n, floor in enumerate(FLOORS) for folder in floor}

# Inner floors of thing/, bottom up.
SUBFLOORS = {"thing": ["link", "model", "services", "topics"]}

# Upward includes still waiting for a port, "including file -> included header", each with a short why. An entry
# whose include is gone fails the check, so the list shrinks as ports replace them.
ALLOWED_UP = set([
    # "store/example.cpp -> net/example.h",  # why, until which port
])

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    for directory, _, names in os.walk(SRC):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(directory, name)
                yield os.path.relpath(path, SRC), open(path, encoding="utf-8", errors="replace").read()


def project_includes(text):
    return [inc for inc in INCLUDE.findall(text) if os.path.exists(os.path.join(SRC, inc))]


def check_standins():
    bad = [f"{path} includes {inc}" for path, text in sources() if path.endswith("_standin.h")
           for inc in project_includes(text)]
    for line in bad:
        print("stand-in header includes a project header:", line)
    return not bad


def subfloor(path):
    """The level of a path inside its folder's sub-floors, None when the folder has none; -1 for a path on none."""
    parts = path.split("/")
    inner = SUBFLOORS.get(parts[0])
    if inner is None:
        return None
    return inner.index(parts[1]) if len(parts) > 2 and parts[1] in inner else -1


def check_floors():
    unknown, up, seen = [], [], set()
    for path, text in sources():
        folder = path.split("/")[0] if "/" in path else None
        if folder is None:
            continue  # src/main.cpp stands above every floor
        if folder not in LEVEL or subfloor(path) == -1:
            unknown.append(path)
            continue
        for inc in project_includes(text):
            target = inc.split("/")[0]
            if target not in LEVEL or subfloor(inc) == -1:
                unknown.append(inc)
                continue
            higher = LEVEL[target] > LEVEL[folder]
            if target == folder and subfloor(path) is not None:
                higher = subfloor(inc) > subfloor(path)
            if higher:
                edge = f"{path} -> {inc}"
                seen.add(edge)
                if edge not in ALLOWED_UP:
                    up.append(edge)
    for path in sorted(set(unknown)):
        print("folder on no floor:", path)
    for edge in up:
        print("include of a higher floor:", edge)
    for edge in sorted(ALLOWED_UP - seen):
        print("allowed upward include no longer present (drop it from the list):", edge)
    return not unknown and not up and not (ALLOWED_UP - seen)


if __name__ == "__main__":
    checks = {"standins": check_standins, "floors": check_floors}
    if len(sys.argv) != 2 or sys.argv[1] not in checks:
        sys.exit(__doc__)
    sys.exit(0 if checks[sys.argv[1]]() else 1)
