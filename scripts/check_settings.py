#!/usr/bin/python3
"""Fails when the settings the daemon reads from its environment (every "MESHHUBD_..." text in src/) and the
README's settings table differ: a setting read but not described, or a row for a setting nothing reads."""
import os
import re
import sys

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
READ = re.compile(r'"(MESHHUBD_[A-Z0-9_]*[A-Z0-9])"')
ROW = re.compile(r'^\|\s*`(MESHHUBD_[A-Z0-9_]+)`\s*\|', re.M)


def read_by_code():
    names = set()
    for directory, _, files in os.walk(os.path.join(TOP, "src")):
        for name in files:
            if name.endswith((".h", ".cpp")):
                names.update(READ.findall(open(os.path.join(directory, name), encoding="utf-8",
                                               errors="replace").read()))
    return names


def main():
    code = read_by_code()
    table = set(ROW.findall(open(os.path.join(TOP, "README.md"), encoding="utf-8").read()))
    for name in sorted(code - table):
        print("read by the daemon but not in the README's settings table:", name)
    for name in sorted(table - code):
        print("in the README's settings table but read nowhere:", name)
    return 0 if code == table else 1


if __name__ == "__main__":
    sys.exit(main())
