#!/usr/bin/env python3
"""Reflection code generator for the stand-in engine.

Reads the headers of one module, finds UCLASS/UENUM (with their UPROPERTY and UFUNCTION members)
and writes, as the engine's header tool does:
  <Header>.generated.h  -- the body of every GENERATED_BODY() line and the enum declarations
  <Module>.gen.cpp      -- class registration: StaticClass, property tables with flags and
                           metadata, functions, and the thunks of Blueprint events
Usage: generate_reflection.py --module NAME --package /Script/NAME --out DIR HEADER...
"""
import argparse
import os
import re
import sys

CLASS_FLAGS = {
    "abstract": "CLASS_Abstract",
    "defaultconfig": "CLASS_DefaultConfig",
    "notplaceable": "CLASS_NotPlaceable",
    "transient": "CLASS_Transient",
    "globaluserconfig": "CLASS_GlobalUserConfig",
}
PROPERTY_FLAGS = {
    "editanywhere": ["CPF_Edit"],
    "editdefaultsonly": ["CPF_Edit", "CPF_DisableEditOnInstance"],
    "editinstanceonly": ["CPF_Edit", "CPF_DisableEditOnTemplate"],
    "visibleanywhere": ["CPF_Edit", "CPF_EditConst"],
    "visibledefaultsonly": ["CPF_Edit", "CPF_EditConst", "CPF_DisableEditOnInstance"],
    "visibleinstanceonly": ["CPF_Edit", "CPF_EditConst", "CPF_DisableEditOnTemplate"],
    "blueprintreadwrite": ["CPF_BlueprintVisible"],
    "blueprintreadonly": ["CPF_BlueprintVisible", "CPF_BlueprintReadOnly"],
    "config": ["CPF_Config"],
    "globalconfig": ["CPF_Config", "CPF_GlobalConfig"],
    "transient": ["CPF_Transient"],
    "noclear": ["CPF_NoClear"],
    "blueprintassignable": ["CPF_BlueprintAssignable"],
    "instanced": ["CPF_InstancedReference", "CPF_ExportObject"],
}
ACCESS_PROPERTY = {
    "public": "CPF_NativeAccessSpecifierPublic",
    "protected": "CPF_NativeAccessSpecifierProtected",
    "private": "CPF_NativeAccessSpecifierPrivate",
}
ACCESS_FUNCTION = {"public": "FUNC_Public", "protected": "FUNC_Protected", "private": "FUNC_Private"}


class GenError(Exception):
    pass


def split_top(text, sep=","):
    """Splits at sep outside brackets and quotes."""
    parts, depth, quote, cur = [], 0, None, ""
    for ch in text:
        if quote:
            cur += ch
            if ch == quote:
                quote = None
            continue
        if ch in "\"'":
            quote = ch
        elif ch in "(<[{":
            depth += 1
        elif ch in ")>]}":
            depth -= 1
        elif ch == sep and depth == 0:
            parts.append(cur.strip())
            cur = ""
            continue
        cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def unquote(value):
    value = value.strip()
    if len(value) >= 2 and value[0] == value[-1] == '"':
        return value[1:-1]
    return value


def parse_specifiers(text):
    """Returns (flags as lower-case words, key/values, meta dict)."""
    words, values, meta = [], {}, {}
    for item in split_top(text):
        if "=" in item:
            key, value = item.split("=", 1)
            key = key.strip()
            value = value.strip()
            if key.lower() == "meta":
                for m in split_top(value.strip()[1:-1]):
                    if "=" in m:
                        mk, mv = m.split("=", 1)
                        meta[mk.strip()] = unquote(mv)
                    else:
                        meta[m.strip()] = "true"
            else:
                values[key.lower()] = value
        elif item:
            words.append(item.lower())
    return words, values, meta


def matching(text, start, open_ch, close_ch):
    depth = 0
    for i in range(start, len(text)):
        if text[i] == open_ch:
            depth += 1
        elif text[i] == close_ch:
            depth -= 1
            if depth == 0:
                return i
    raise GenError("unbalanced %s" % open_ch)


def macro_args(text, pos):
    """Arguments of the macro whose '(' is at or after pos; returns (args, end index)."""
    open_at = text.index("(", pos)
    close_at = matching(text, open_at, "(", ")")
    return text[open_at + 1:close_at], close_at + 1


def doc_comment(text, pos):
    """The comment block right above pos, as one line of text."""
    before = text[:pos].rstrip()
    if before.endswith("*/"):
        start = before.rfind("/*")
        body = before[start + 2:-2]
        lines = [l.strip().lstrip("*").strip() for l in body.strip("*").splitlines()]
        return " ".join(l for l in lines if l)
    lines = []
    for line in reversed(before.splitlines()):
        s = line.strip()
        if s.startswith("//"):
            lines.insert(0, s.lstrip("/").strip())
        else:
            break
    return " ".join(lines)


def strip_comments(text):
    """Blanks comments (keeping offsets and newlines) for scanning code."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(c if c == "\n" else " " for c in text[i:j]))
            i = j
        elif text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def strip_prefix(name):
    if len(name) > 1 and name[0] in "AUFI" and name[1].isupper():
        return name[1:]
    return name


def cpp_string(value):
    return 'TEXT("%s")' % value.replace("\\", "\\\\").replace('"', '\\"')


class Param:
    def __init__(self, decl):
        decl = re.sub(r"UPARAM\s*\([^)]*\)", "", decl).strip()
        if "=" in decl:
            decl = decl.split("=", 1)[0].strip()
        m = re.match(r"(.*?)([A-Za-z_]\w*)\s*$", decl, re.S)
        if not m:
            raise GenError("cannot read parameter '%s'" % decl)
        self.type = " ".join(m.group(1).split())
        self.name = m.group(2)
        self.meta = {}
        if self.type.startswith("const ") and self.type.endswith("&"):
            self.meta["NativeConst"] = ""


class Function:
    def __init__(self, spec, decl, access, comment, class_name):
        self.words, self.values, self.meta = parse_specifiers(spec)
        if comment:
            self.meta.setdefault("ToolTip", comment)
        if "category" in self.values:
            self.meta["Category"] = unquote(self.values["category"])
        decl = " ".join(decl.split())
        m = re.match(r"(?:(virtual|static)\s+)?(.*?)\b([A-Za-z_]\w*)\s*\((.*)\)\s*(const)?\s*(override)?\s*$", decl)
        if not m:
            raise GenError("%s: cannot read function '%s'" % (class_name, decl))
        self.is_static = m.group(1) == "static"
        self.ret = m.group(2).strip()
        self.name = m.group(3)
        self.params = [Param(p) for p in split_top(m.group(4))]
        self.const = bool(m.group(5))
        self.access = access
        self.native_event = "blueprintnativeevent" in self.words
        self.implementable_event = "blueprintimplementableevent" in self.words

    def flags(self):
        flags = [ACCESS_FUNCTION[self.access]]
        if self.native_event:
            flags += ["FUNC_Native", "FUNC_Event", "FUNC_BlueprintEvent"]
        elif self.implementable_event:
            flags += ["FUNC_Event", "FUNC_BlueprintEvent"]
        else:
            flags.append("FUNC_Native")
        if "blueprintcallable" in self.words:
            flags.append("FUNC_BlueprintCallable")
        if "blueprintpure" in self.words:
            flags += ["FUNC_BlueprintCallable", "FUNC_BlueprintPure"]
        if "exec" in self.words:
            flags.append("FUNC_Exec")
        if self.is_static:
            flags.append("FUNC_Static")
        if self.const:
            flags.append("FUNC_Const")
        return flags

    def signature(self):
        return ", ".join("%s %s" % (p.type, p.name) for p in self.params)


class Property:
    def __init__(self, spec, decl, access, comment, class_name):
        self.words, self.values, self.meta = parse_specifiers(spec)
        if comment:
            self.meta.setdefault("ToolTip", comment)
        if "category" in self.values:
            self.meta["Category"] = unquote(self.values["category"])
        decl = " ".join(decl.split())
        decl = re.split(r"\s*[={]", decl, 1)[0].strip()
        # A one-bit field (uint32 bFlag : 1), as the engine declares its flags: a bool property
        # reached through its object, since a bit has no address.
        self.bitfield = False
        bits = re.match(r"(.*\S)\s*:\s*(\d+)$", decl)
        if bits:
            if bits.group(2) != "1":
                raise GenError("%s: only one-bit fields can be properties ('%s')" % (class_name, decl))
            decl = bits.group(1)
            self.bitfield = True
        m = re.match(r"(.*?)([A-Za-z_]\w*)\s*$", decl)
        if not m:
            raise GenError("%s: cannot read property '%s'" % (class_name, decl))
        self.type = m.group(1).strip()
        self.name = m.group(2)
        self.access = access

    def flags(self):
        flags = [ACCESS_PROPERTY[self.access]]
        for word in self.words:
            flags += PROPERTY_FLAGS.get(word, [])
        if "instanced" in self.words:
            self.meta.setdefault("EditInline", "true")
        return sorted(set(flags))


class Class:
    def __init__(self, name, super_name, spec, comment, body, body_offset, header, gen_line, module_rel):
        self.name = name
        self.super_name = super_name
        self.words, self.values, self.meta = parse_specifiers(spec)
        self.header = header
        self.gen_line = gen_line
        self.properties = []
        self.functions = []
        # A class that declares no constructor gets the default one declared for it, as the header
        # tool does: declaring the helper constructor would otherwise take it away.
        self.declares_constructor = re.search(r"(?<![~\w:])%s\s*\(" % re.escape(name), body) is not None
        if comment:
            self.meta.setdefault("ToolTip", comment)
        if "hidecategories" in self.values:
            cats = self.values["hidecategories"].strip()
            if cats.startswith("("):
                cats = cats[1:-1]
            self.meta["HideCategories"] = " ".join(c.strip() for c in cats.split(","))
        for key in ("classgroup",):
            if key in self.values:
                self.meta["ClassGroupNames"] = unquote(self.values[key])
        if "blueprinttype" in self.words:
            self.meta["BlueprintType"] = "true"
        if "blueprintable" in self.words:
            self.meta["IsBlueprintBase"] = "true"
        self.meta["IncludePath"] = os.path.basename(header)
        self.meta["ModuleRelativePath"] = module_rel
        if re.search(r"\b%s\s*\(\s*const\s+FObjectInitializer\s*&" % re.escape(name), body):
            self.meta["ObjectInitializerConstructorDeclared"] = ""
        self.config = unquote(self.values.get("config", ""))

    def flags(self):
        flags = [CLASS_FLAGS[w] for w in self.words if w in CLASS_FLAGS]
        return flags or ["CLASS_None"]


class Enum:
    def __init__(self, name, underlying, entries):
        self.name = name
        self.underlying = underlying
        self.entries = entries


def parse_header(path, module_root):
    raw = open(path, encoding="utf-8").read()
    code = strip_comments(raw)
    classes, enums = [], []
    module_rel = os.path.relpath(path, module_root) if module_root else os.path.basename(path)

    for m in re.finditer(r"\bUENUM\s*\(", code):
        _, end = macro_args(code, m.start())
        em = re.compile(r"\s*enum\s+class\s+(\w+)\s*:\s*(\w+)\s*\{").match(code, end)
        if not em:
            raise GenError("%s: UENUM must be an 'enum class Name : type'" % path)
        body_end = matching(code, em.end() - 1, "{", "}")
        body = re.sub(r"UMETA\s*\([^)]*\)", "", code[em.end():body_end])
        entries = []
        for item in split_top(body):
            name = item.split("=", 1)[0].strip()
            if name:
                entries.append(name)
        enums.append(Enum(em.group(1), em.group(2), entries))

    for m in re.finditer(r"\bUCLASS\s*\(", code):
        spec, end = macro_args(code, m.start())
        cm = re.compile(r"\s*class\s+(?:\w+_API\s+)?(\w+)\s*(?:final\s*)?:\s*public\s+(\w+)[^{]*\{").match(code, end)
        if not cm:
            raise GenError("%s: UCLASS must be followed by 'class Name : public Super'" % path)
        open_at = cm.end() - 1
        close_at = matching(code, open_at, "{", "}")
        body = code[open_at + 1:close_at]
        gb = re.search(r"\bGENERATED(?:_UCLASS)?_BODY\s*\(", body)
        if not gb:
            raise GenError("%s: class %s has no GENERATED_BODY()" % (path, cm.group(1)))
        gen_line = code.count("\n", 0, open_at + 1 + gb.start()) + 1
        cls = Class(cm.group(1), cm.group(2), spec, doc_comment(raw, m.start()), body, open_at + 1, path, gen_line,
                    module_rel)

        access_marks = [(0, "private")]
        for am in re.finditer(r"\b(public|protected|private)\s*:", body):
            access_marks.append((am.start(), am.group(1)))
        access_marks.append((gb.start() + 1, "private"))
        access_marks.sort()

        def access_at(pos):
            current = "private"
            for at, kind in access_marks:
                if at <= pos:
                    current = kind
            return current

        for pm in re.finditer(r"\b(UPROPERTY|UFUNCTION)\s*\(", body):
            pspec, pend = macro_args(body, pm.start())
            semicolon = body.index(";", pend)
            brace = body.find("{", pend)
            stop = semicolon if brace < 0 or semicolon < brace else brace
            decl = body[pend:stop]
            comment = doc_comment(raw, open_at + 1 + pm.start())
            if pm.group(1) == "UPROPERTY":
                cls.properties.append(Property(pspec, decl, access_at(pm.start()), comment, cls.name))
            else:
                cls.functions.append(Function(pspec, decl, access_at(pm.start()), comment, cls.name))
        classes.append(cls)
    return classes, enums


def file_id(module, header):
    base = re.sub(r"\W", "_", os.path.basename(header))
    return "FID_%s_%s" % (module, base)


def write_if_changed(path, text):
    # Always written, so the build sees the outputs newer than the headers they came from.
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def generated_header(module, header, classes, enums):
    fid = file_id(module, header)
    out = ["// Generated by the reflection generator. Do not edit.", "#pragma once", "",
           '#include "UObject/ObjectMacros.h"', "", "class UClass;", "class UEnum;", "template <typename TEnum>",
           "UEnum* StaticEnum();", ""]
    for enum in enums:
        out.append("enum class %s : %s;" % (enum.name, enum.underlying))
        out.append("template <>")
        out.append("UEnum* StaticEnum<%s>();" % enum.name)
        out.append("")
    out.append("#undef CURRENT_FILE_ID")
    out.append("#define CURRENT_FILE_ID %s" % fid)
    out.append("")
    for cls in classes:
        lines = ["public:",
                 "typedef %s Super;" % cls.super_name,
                 "typedef %s ThisClass;" % cls.name,
                 "static UClass* StaticClass();",
                 # Defined in the module's .gen.cpp, as the engine's header tool defines it there:
                 # it destroys the class's members when a later one throws, so their types must be
                 # complete in every file that includes the class's header.
                 "%s(FVTableHelper& Helper);" % cls.name]
        if not cls.declares_constructor:
            lines.append("%s() = default;" % cls.name)
        lines.append("friend struct Z_Construct_%s;" % cls.name)
        for fn in cls.functions:
            if fn.native_event:
                lines.append("virtual %s %s_Implementation(%s)%s;" % (fn.ret, fn.name, fn.signature(),
                                                                     " const" if fn.const else ""))
        lines.append("private:")
        out.append("#define %s_%d_GENERATED_BODY \\" % (fid, cls.gen_line))
        out.append(" \\\n".join("    " + l for l in lines))
        out.append("")
    return "\n".join(out) + "\n"


def gen_cpp(module, package, headers, parsed):
    out = ["// Generated by the reflection generator. Do not edit.",
           '#include "UObject/UnrealType.h"', ""]
    for header in headers:
        if parsed[header][0] or parsed[header][1]:
            out.append('#include "%s"' % header)
    out += ["", "#include <type_traits>", ""]
    for header in headers:
        classes, enums = parsed[header]
        for enum in enums:
            items = ", ".join("{FString(%s), static_cast<int64>(%s::%s)}" % (cpp_string(e), enum.name, e)
                              for e in enum.entries)
            out.append("template <>")
            out.append("UEnum* StaticEnum<%s>()" % enum.name)
            out.append("{")
            out.append("    static UEnum* Enum = new UEnum(%s, {%s});" % (cpp_string(enum.name), items))
            out.append("    return Enum;")
            out.append("}")
            out.append("")
        for cls in classes:
            out.append("struct Z_Construct_%s" % cls.name)
            out.append("{")
            out.append("    static void Register(UClass* Class)")
            out.append("    {")
            out.append("        (void)Class;")
            for key, value in sorted(cls.meta.items()):
                out.append("        Class->SetMetaData(FName(%s), FString(%s));" % (cpp_string(key), cpp_string(value)))
            for prop in cls.properties:
                flags = " | ".join("static_cast<uint64>(%s)" % f for f in prop.flags())
                out.append("        {")
                if prop.bitfield:
                    this = "static_cast<%s*>(static_cast<UObject*>(Object))" % cls.name
                    out.append("            UProperty* Property = ReflectionStandIn::MakeBitProperty(%s, %s," % (cpp_string(prop.name), flags))
                    out.append("                [](const void* Object) -> bool { return static_cast<const %s*>(static_cast<const UObject*>(Object))->%s != 0; },"
                               % (cls.name, prop.name))
                    out.append("                [](void* Object, bool bValue) { %s->%s = bValue ? 1 : 0; });" % (this, prop.name))
                else:
                    out.append("            UProperty* Property = ReflectionStandIn::MakeProperty<decltype(%s::%s)>(%s, %s,"
                               % (cls.name, prop.name, cpp_string(prop.name), flags))
                    out.append("                [](void* Container) -> void* { return &static_cast<%s*>(static_cast<UObject*>(Container))->%s; });"
                               % (cls.name, prop.name))
                for key, value in sorted(prop.meta.items()):
                    out.append("            Property->MetaData.Add(FName(%s), FString(%s));" % (cpp_string(key), cpp_string(value)))
                out.append("            Class->AddProperty(Property);")
                out.append("        }")
            for fn in cls.functions:
                flags = " | ".join(fn.flags())
                out.append("        {")
                out.append("            UFunction* Function = new UFunction(FName(%s), %s);" % (cpp_string(fn.name), flags))
                for key, value in sorted(fn.meta.items()):
                    out.append("            Function->MetaData.Add(FName(%s), FString(%s));" % (cpp_string(key), cpp_string(value)))
                for p in fn.params:
                    out.append("            {")
                    out.append("                TMap<FName, FString> ParamMeta;")
                    for key, value in sorted(p.meta.items()):
                        out.append("                ParamMeta.Add(FName(%s), FString(%s));" % (cpp_string(key), cpp_string(value)))
                    out.append("                Function->Parameters.Add({FName(%s), ParamMeta});" % cpp_string(p.name))
                    out.append("            }")
                out.append("            Class->AddFunction(Function);")
                out.append("        }")
            out.append("    }")
            out.append("};")
            out.append("")
            config = cpp_string(cls.config) if cls.config else "nullptr"
            super_class = "%s::StaticClass()" % cls.super_name
            flags = " | ".join(cls.flags())
            out.append("%s::%s(FVTableHelper& Helper) : Super(Helper) {}" % (cls.name, cls.name))
            out.append("")
            out.append("UClass* %s::StaticClass()" % cls.name)
            out.append("{")
            out.append("    static UClass* Class = UClass::RegisterNative(%s, %s, %s, %s, %s, &ReflectionStandIn::ConstructNative<%s>, &Z_Construct_%s::Register);"
                       % (cpp_string(package), cpp_string(strip_prefix(cls.name)), super_class, flags, config, cls.name, cls.name))
            out.append("    return Class;")
            out.append("}")
            out.append("// Registered when the library loads, so classes are found by path before first use.")
            out.append("static const bool Z_Registered_%s = (%s::StaticClass(), true);" % (cls.name, cls.name))
            out.append("")
            for fn in cls.functions:
                if not (fn.native_event or fn.implementable_event):
                    continue
                out.append("%s %s::%s(%s)%s" % (fn.ret, cls.name, fn.name, fn.signature(), " const" if fn.const else ""))
                out.append("{")
                members = "".join(" std::decay_t<%s> %s;" % (p.type, p.name) for p in fn.params)
                has_ret = fn.ret != "void"
                if has_ret:
                    members += " std::decay_t<%s> ReturnValue{};" % fn.ret
                out.append("    struct {%s } Parms{%s};" % (members, ", ".join(p.name for p in fn.params)))
                call_back = "%s_Implementation(%s)" % (fn.name, ", ".join(p.name for p in fn.params))
                out.append("    if (const_cast<%s*>(this)->CallScriptOverride(FName(%s), &Parms))" % (cls.name, cpp_string(fn.name)))
                out.append("    {")
                out.append("        return%s;" % (" Parms.ReturnValue" if has_ret else ""))
                out.append("    }")
                if fn.native_event:
                    out.append("    %s%s;" % ("return " if has_ret else "", call_back))
                elif has_ret:
                    out.append("    return Parms.ReturnValue;")
                out.append("}")
                out.append("")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module", required=True)
    ap.add_argument("--package", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--root", default="")
    ap.add_argument("headers", nargs="+")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    parsed = {}
    try:
        for header in args.headers:
            parsed[header] = parse_header(header, args.root)
    except GenError as error:
        print("reflection generator: error: %s" % error, file=sys.stderr)
        return 1
    for header in args.headers:
        classes, enums = parsed[header]
        if True:
            name = os.path.splitext(os.path.basename(header))[0] + ".generated.h"
            write_if_changed(os.path.join(args.out, name), generated_header(args.module, header, classes, enums))
    write_if_changed(os.path.join(args.out, args.module + ".gen.cpp"), gen_cpp(args.module, args.package, args.headers, parsed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
