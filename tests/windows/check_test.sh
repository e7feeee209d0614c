#!/usr/bin/env bash
# scripts/check-windows-build shown a planted fault: a copy of the tree whose externals have no
# DllMain of their own (binding/vok_dllmain.c emptied) and link Max's import libraries before
# MinGW's run-time libraries, so that the start-up code takes the DllMain MaxAudio.lib exports.
# The check must fail naming it for every object, and for nothing else. (With the run-time
# libraries first, a build without its own DllMain gets MinGW's default one, which is harmless;
# with Visual Studio, whose linker searches its default libraries after those on the command
# line, the external's own is the only guard.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

tar -C "$root" --exclude='./build*' --exclude=./.git --exclude=./out --exclude=./dist -cf - . |
  tar -C "$stage" -xf -
: >"$stage/binding/vok_dllmain.c"
runtime_first='PRIVATE mingwex msvcrt kernel32 ${vok_import_libraries}'
if ! grep -qF "$runtime_first" "$stage/cmake/max-sdk.cmake"; then
  echo "check_test: cannot plant the fault: '$runtime_first' not in cmake/max-sdk.cmake" >&2
  exit 1
fi
sed -i "s/PRIVATE mingwex msvcrt kernel32 /PRIVATE /" "$stage/cmake/max-sdk.cmake"

if "$stage/scripts/check-windows-build" >"$stage/stdout" 2>"$stage/stderr"; then
  echo "check_test: check-windows-build passed externals that take Max's DllMain" >&2
  exit 1
fi
expected="$(for file in "$root"/*/*_binding.cpp; do
  echo "check-windows-build: vok.$(basename "$(dirname "$file")")~.mxe64 takes the C run-time's" \
    "DllMain from MaxAudio.dll"
done | sort)"
refused="$(grep '^check-windows-build: ' "$stage/stderr" | sort || true)"
if [[ "$refused" != "$expected" ]]; then
  echo "check_test: check-windows-build refused the planted build with" >&2
  echo "${refused:-(no refusal line)}" >&2
  echo "check_test: instead of" >&2
  echo "$expected" >&2
  tail -20 "$stage/stderr" >&2
  exit 1
fi
echo "check_test: externals that take Max's DllMain refused, as they must be:"
echo "$refused"
