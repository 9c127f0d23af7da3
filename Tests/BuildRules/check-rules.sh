#!/usr/bin/env bash
# The module rules held to UnrealBuildTool 4.21's rules surface:
#   check-rules.sh ROOT MODULES   every *.Build.cs under ROOT/Source compiles against it and runs
#                         for the Win64 editor, game and server targets; the editor-only module is
#                         in the editor target alone, and the rules name only the engine's MODULES
#                         (a;b;c, those the stand-in has) or modules of their own;
#   members that came after 4.21 do not compile against it (the surface itself is checked).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${1:?usage: check-rules.sh ROOT MODULES}
engine=${2:?usage: check-rules.sh ROOT MODULES}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
surface=("$here/Platform/UnrealBuildTool/ModuleRules.cs" "$here/Platform/UnrealBuildTool/RulesCheck.cs")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t rules < <(find "$root/Source" -name '*.Build.cs' | sort)
[ ${#rules[@]} -ge 2 ] || fail "expected the plugin's and the Thrift module's rules under $root/Source, found ${#rules[@]}"
echo "rules: ${rules[*]#"$root/"}"
if ! mcs -nologo -warnaserror+ -out:"$work/RulesCheck.exe" "${surface[@]}" "${rules[@]}" >"$work/mcs.log" 2>&1; then
  cat "$work/mcs.log"
  fail "the rules do not compile against 4.21's surface"
else
  for target in Editor Game Server; do
    if ! mono "$work/RulesCheck.exe" --target "$target" --platform Win64 --modules "$engine" "${rules[@]}" >"$work/$target.txt" 2>&1; then
      cat "$work/$target.txt"
      fail "the rules fail for the Win64 $target target"
      continue
    fi
    deps=$(grep -A3 '^Quorvel ' "$work/$target.txt" | grep 'PrivateDependencyModuleNames' || true)
    case "$target:$deps" in
      Editor:*Settings*) ;;
      Editor:*) fail "the editor target lacks the Settings module: $deps" ;;
      *:*Settings*) fail "the $target target has the editor-only Settings module: $deps" ;;
    esac
    for module in Thrift DX11 HeadMountedDisplay ApplicationCore ProceduralMeshComponent; do
      [[ $deps == *"$module"* ]] || fail "the $target target lacks $module: $deps"
    done
    grep -q 'Thrift (External' "$work/$target.txt" || fail "Thrift is not an External module"
    grep -q 'thriftmd.lib' "$work/$target.txt" || fail "the Thrift module links no thriftmd.lib for Win64"
  done
  sed 's/^/  /' "$work/Editor.txt"
fi

# Members of later rules, each in a Build.cs of its own: each must fail to compile.
while IFS='|' read -r member line; do
  printf 'using UnrealBuildTool;\npublic class Late : ModuleRules\n{\n\tpublic Late(ReadOnlyTargetRules Target) : base(Target)\n\t{\n\t\t%s\n\t}\n}\n' "$line" >"$work/Late.Build.cs"
  if mcs -nologo -target:library -out:"$work/Late.dll" "$here/Platform/UnrealBuildTool/ModuleRules.cs" "$work/Late.Build.cs" >"$work/late.log" 2>&1; then
    fail "$member compiled against 4.21's rules"
  elif ! grep -q "$member" "$work/late.log"; then
    cat "$work/late.log"
    fail "$member failed for another reason"
  fi
done <<'CASES'
CppStandard|CppStandard = CppStandardVersion.Cpp17;
PublicSystemLibraries|PublicSystemLibraries.Add("d3d11.lib");
PublicSystemLibraryPaths|PublicSystemLibraryPaths.Add("lib");
bUseUnity|bUseUnity = false;
IWYUSupport|IWYUSupport = IWYUSupport.Full;
CASES

[ $failures -eq 0 ] && echo "rules: all checks passed"
exit $((failures > 0))
