#!/usr/bin/env python3
"""The plugin's material paths and parameter names held to the tables of Content/README.md.

  check-material-names.py ROOT

Each plugin source that looks materials up by path ("Material'/Quorvel/NAME.NAME'") must name
materials of the table, and every parameter it sets (Set{Texture,Vector,Scalar}ParameterValue, or
the canvas's SetTextureOnAll) must be a parameter of that type of every material it looks up. A
source that sets parameters without looking a material up is reported too. Status 1 on any fault.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1]) if len(sys.argv) == 2 else None
if ROOT is None:
    sys.stderr.write(__doc__)
    sys.exit(2)
sys.path.insert(0, str(ROOT / "Content" / "Tools"))
import material_table  # noqa: E402

PATH = re.compile(r"Material'/Quorvel/(\w+)\.(\w+)'")
SET = re.compile(r"Set(Texture|Vector|Scalar)ParameterValue\(FName\(TEXT\(\"(\w+)\"\)\)")
SET_ON_ALL = re.compile(r"SetTextureOnAll\([^;]*?TEXT\(\"(\w+)\"\)")

materials = material_table.parse((ROOT / "Content" / "README.md").read_text(encoding="utf-8"))
faults = []
paths_seen = 0
sets_seen = 0
for source in sorted((ROOT / "Source" / "Quorvel" / "Private").rglob("*.cpp")):
    text = source.read_text(encoding="utf-8")
    where = source.relative_to(ROOT)
    looked_up = []
    for package, name in PATH.findall(text):
        paths_seen += 1
        if package != name:
            faults.append("%s: the path of %s names the object %s" % (where, package, name))
        elif name not in materials:
            faults.append("%s: looks up %s, which the table does not have" % (where, name))
        else:
            looked_up.append(name)
    sets = SET.findall(text) + [("Texture", name) for name in SET_ON_ALL.findall(text)]
    if sets and not looked_up:
        faults.append("%s: sets parameters but looks up no material of the table" % where)
    for kind, parameter in sets:
        sets_seen += 1
        for name in looked_up:
            if (parameter, kind) not in [(p, k) for p, k, _ in materials[name]["parameters"]]:
                faults.append("%s: sets %s parameter %s, which %s does not have" % (where, kind.lower(), parameter, name))

print("materials: %d in the table; %d lookups and %d parameter sets in the plugin" % (len(materials), paths_seen, sets_seen))
if len(materials) != 7 or paths_seen == 0 or sets_seen == 0:
    faults.append("expected the seven materials and the plugin's lookups and sets; found %d, %d, %d"
                  % (len(materials), paths_seen, sets_seen))
for fault in faults:
    print("FAIL: " + fault)
sys.exit(1 if faults else 0)
