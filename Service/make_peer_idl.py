#!/usr/bin/env python3
"""Writes the service peer's copy of the IDL: the same records, ids and types, with every field
that is not required made optional, so that the peer puts on the wire only the fields a scenario
sets. That is how the compositing service sends partial records.
Usage: make_peer_idl.py OUT_DIR IDL..."""
import os
import re
import sys

FIELD = re.compile(r"^(\s*\d+:)\s*(?!required\b|optional\b)(\S.*)$")


def convert(text):
    out, in_struct = [], False
    for line in text.splitlines():
        if re.match(r"^\s*struct\s+\w+\s*\{", line):
            in_struct = True
        elif in_struct and line.strip().startswith("}"):
            in_struct = False
        elif in_struct:
            line = FIELD.sub(lambda m: m.group(1) + " optional " + m.group(2), line)
        out.append(line)
    return "\n".join(out) + "\n"


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            text = convert(f.read())
        with open(os.path.join(out_dir, os.path.basename(path)), "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
