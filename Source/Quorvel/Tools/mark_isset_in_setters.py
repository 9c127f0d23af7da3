#!/usr/bin/env python3
"""Makes the generated setters of the IPC records set their field's isset flag.

The Thrift C++ generator sets the flag in a setter only for optional fields; the plugin's
records have fields of default requiredness, whose flags the merge of partial records reads, and
a record built with setters must say which fields it holds. Only setters change: the writer puts
these fields on the wire whatever their flags, so not a byte of the wire format moves.

Usage: mark_isset_in_setters.py GENERATED_DIR (rewrites every *_types.cpp there, idempotently).
"""
import pathlib
import re
import sys

ISSET_STRUCT = re.compile(r"typedef struct _(\w+)__isset \{(.*?)\} _\1__isset;", re.S)
ISSET_FIELD = re.compile(r"^\s*bool (\w+) :1;", re.M)
SETTER = re.compile(r"(void (\w+)::__set_(\w+)\([^)]*\) \{\n  this->(\w+) = val;\n)(  __isset\.\w+ = true;\n)?")


def flagged_fields(header_text):
    return {name: set(ISSET_FIELD.findall(body)) for name, body in ISSET_STRUCT.findall(header_text)}


def patch(source_text, fields):
    missing = {(record, field) for record, names in fields.items() for field in names}

    def mark(match):
        whole, record, setter, member, already = match.groups()
        if setter != member or setter not in fields.get(record, ()):
            return match.group(0)
        missing.discard((record, setter))
        return whole + "  __isset.%s = true;\n" % setter

    return SETTER.sub(mark, source_text), missing


def main(directory):
    for header in sorted(pathlib.Path(directory).glob("*_types.h")):
        source = header.with_suffix(".cpp")
        fields = flagged_fields(header.read_text())
        if not fields:
            continue
        text, missing = patch(source.read_text(), fields)
        if missing:
            sys.exit("%s: no setter found for %s" % (source, ", ".join("%s.%s" % m for m in sorted(missing))))
        if text != source.read_text():
            source.write_text(text)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
