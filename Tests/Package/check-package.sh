#!/usr/bin/env bash
# scripts/package held to what a user copies into a project's Plugins folder:
#   check-package.sh ROOT MODULES
# the package has the descriptor, the icon, the materials' README, both modules' rules and every
# source of the plugin (the committed IPC classes among them), and nothing of the stand-ins, tests,
# service peer, Linux build or scripts; its descriptor names its module and the engine plugin it
# needs; its rules pass the rules check (MODULES: the engine's modules, a;b;c).
set -euo pipefail
root=$(cd "${1:?usage: check-package.sh ROOT MODULES}" && pwd)
modules=${2:?usage: check-package.sh ROOT MODULES}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$root/scripts/package" "$work/dist"
plugin="$work/dist/Quorvel"
(cd "$plugin" && find . -type f | sed 's|^\./||' | sort) >"$work/files"

for required in Quorvel.uplugin Resources/Icon128.png Content/README.md Source/Quorvel/Quorvel.Build.cs \
    Source/ThirdParty/Thrift/Thrift.Build.cs Source/ThirdParty/Thrift/BuildThrift.cmake \
    Source/Quorvel/Private/Service/Generated/Service_SDK.cpp Source/Quorvel/Private/Service/Generated/QuorvelData_types.h; do
  grep -qxF "$required" "$work/files" || fail "$required is missing"
done
# Every header and source of the module, as the repository has them.
(cd "$root" && git ls-files Source/Quorvel/Public Source/Quorvel/Private | grep -E '\.(h|cpp)$' | sort) >"$work/sources"
grep -E '\.(h|cpp)$' "$work/files" >"$work/packaged-sources" || true
if ! diff -u "$work/sources" "$work/packaged-sources" >"$work/sources.diff"; then
  cat "$work/sources.diff"
  fail "the packaged sources differ from the module's"
fi
# Nothing that is not the plugin's.
while read -r file; do
  case "$file" in
    */CMakeLists.txt | *.py | *.sh | *.so | *.a | *.lib | .gitignore | */.gitignore) fail "$file is not part of the plugin" ;;
    *.cmake) [ "$file" = Source/ThirdParty/Thrift/BuildThrift.cmake ] || fail "$file is part of the Linux build" ;;
    Platform/* | Tests/* | Service/* | Game/* | Benchmarks/* | Fuzz/* | scripts/* | build*/* | docs/*) fail "$file is not part of the plugin" ;;
  esac
done <"$work/files"
if grep -rlE 'EngineStandIn|Win32StandIn|D3D11StandIn' "$plugin/Source" >"$work/standins"; then
  fail "sources reach the stand-ins' private parts: $(tr '\n' ' ' <"$work/standins")"
fi

python3 - "$plugin/Quorvel.uplugin" <<'PY' || fail "the descriptor is not as the engine needs it"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["FileVersion"] == 3, "FileVersion"
assert [m["Name"] for m in d["Modules"]] == ["Quorvel"], "modules"
assert {"Name": "ProceduralMeshComponent", "Enabled": True} in d["Plugins"], "plugins"
PY

"$root/Tests/BuildRules/check-rules.sh" "$plugin" "$modules" >"$work/rules.log" 2>&1 || { cat "$work/rules.log"; fail "the packaged rules fail the rules check"; }

echo "package: $(wc -l <"$work/files") files, $(wc -l <"$work/packaged-sources") of them the module's sources"
[ $failures -eq 0 ] && echo "package: all checks passed"
exit $((failures > 0))
