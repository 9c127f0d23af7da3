#!/usr/bin/env python3
"""The plugin's materials as Content/README.md tables them, for the build and the tests.

  material_table.py README OUT.h   writes the header the material programs take their path, blend
                                   mode, shading model, sidedness and parameters from
Imported by the tests, which hold the plugin's parameter names to the same tables.
"""
import re
import sys

BLEND_MODES = {"Opaque": "BLEND_Opaque", "Masked": "BLEND_Masked", "Translucent": "BLEND_Translucent",
               "Additive": "BLEND_Additive", "AlphaHoldout": "BLEND_AlphaHoldout"}
SHADING_MODELS = {"Unlit": "MSM_Unlit", "Default Lit": "MSM_DefaultLit"}
PARAMETER_KINDS = {"Texture": "TextureParameters", "Vector": "VectorParameters", "Scalar": "ScalarParameters"}


class TableError(Exception):
    pass


def tables(text):
    """Every markdown table of the text, as (header cells, rows of cells)."""
    found = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and re.match(r"^\|(\s*-+\s*\|)+\s*$", lines[i + 1]):
            header = [c.strip() for c in lines[i].strip().strip("|").split("|")]
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append([c.strip() for c in lines[i].strip().strip("|").split("|")])
                i += 1
            found.append((header, rows))
        else:
            i += 1
    return found


def parse(text):
    """{material: {"blend", "shading", "two_sided", "parameters": [(name, kind, [numbers])]}}, in table order."""
    materials = {}
    parameter_rows = None
    for header, rows in tables(text):
        if header == ["Material", "Blend mode", "Shading model", "Two-sided"]:
            for name, blend, shading, sided in rows:
                if blend not in BLEND_MODES or shading not in SHADING_MODELS or sided not in ("yes", "no"):
                    raise TableError("material %s: unknown blend mode, shading model or sidedness" % name)
                materials[name] = {"blend": blend, "shading": shading, "two_sided": sided == "yes", "parameters": []}
        elif header == ["Material", "Parameter", "Type", "Default"]:
            parameter_rows = rows
    if not materials or parameter_rows is None:
        raise TableError("the materials table or the parameters table is missing")
    for material, name, kind, default in parameter_rows:
        if material not in materials:
            raise TableError("parameter %s of %s: no such material" % (name, material))
        if kind not in PARAMETER_KINDS:
            raise TableError("parameter %s of %s: unknown type %s" % (name, material, kind))
        numbers = [float(v) for v in default.split(",")]
        if len(numbers) != (1 if kind == "Scalar" else 4):
            raise TableError("parameter %s of %s: default %s has the wrong number of values" % (name, material, default))
        materials[material]["parameters"].append((name, kind, numbers))
    return materials


def number(value):
    return repr(float(value)) + "f"


def header(materials):
    out = ["// Generated from Content/README.md by Content/Tools/material_table.py. Do not edit.",
           "#pragma once", "", '#include "Materials/MaterialShading.h"', "",
           "// The material of that name as the tables describe it: path, blend mode, shading model,",
           "// sidedness and parameters (each kind's in table order). Its programs are the caller's.",
           "inline FMaterialDescription MaterialFromTable(const TCHAR* Name)", "{",
           "    const FString Wanted(Name);", "    FMaterialDescription Material;"]
    for name, m in materials.items():
        out.append('    if (Wanted.Equals(FString(TEXT("%s")), ESearchCase::CaseSensitive))' % name)
        out.append("    {")
        out.append('        Material.Path = TEXT("/Quorvel/%s.%s");' % (name, name))
        out.append("        Material.BlendMode = %s;" % BLEND_MODES[m["blend"]])
        out.append("        Material.ShadingModel = %s;" % SHADING_MODELS[m["shading"]])
        out.append("        Material.bTwoSided = %s;" % ("true" if m["two_sided"] else "false"))
        for pname, kind, values in m["parameters"]:
            value = number(values[0]) if kind == "Scalar" else "FLinearColor(%s)" % ", ".join(number(v) for v in values)
            out.append('        Material.%s.Add({FName(TEXT("%s")), %s});' % (PARAMETER_KINDS[kind], pname, value))
        out.append("        return Material;")
        out.append("    }")
    out += ['    checkf(false, TEXT("no material of that name in the table"));', "    return Material;", "}", ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            materials = parse(f.read())
    except (TableError, ValueError) as error:
        sys.stderr.write("%s: %s\n" % (argv[1], error))
        return 1
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(header(materials))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
