#!/bin/bash
# sc/check-classes passes on the class files and their help, and fails on each broken copy.
set -euo pipefail
check=${1:?usage: class_check_test.sh CHECK-CLASSES EXTENSION-FOLDER}
extension=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
help=HelpSource/Classes

"$check" "$extension/Classes" "$extension/$help" >/dev/null ||
    { echo "FAIL: the class files themselves" >&2; exit 1; }

# name | file | sed program that breaks it ('delete' removes the file)
cases=(
    "a brace short|Classes/VokTrain.sc|0,/}/s/}//"
    "no VokCloud|Classes/VokCloud.sc|delete"
    "formants as separate trains|Classes/VokTrain.sc|s/++ list ++/++ [list] ++/"
    "no scale degrees|Classes/VokCloud.sc|s/++ degrees)/)/"
    "help without the reset argument|$help/VokTrain.schelp|/^argument:: reset/,+1d"
    "help of arguments out of order|$help/VokCloud.schelp|s/^argument:: pitch/argument:: rate0/;s/^argument:: rate$/argument:: pitch/;s/^argument:: rate0/argument:: rate/"
)
failures=0
for c in "${cases[@]}"; do
    IFS='|' read -r name file program <<<"$c"
    rm -rf "$work/ext" && cp -r "$extension" "$work/ext"
    if [[ $program == delete ]]; then
        rm "$work/ext/$file"
    else
        sed -i "$program" "$work/ext/$file"
        if cmp -s "$extension/$file" "$work/ext/$file"; then
            echo "FAIL: $name: the fault was not planted" >&2
            failures=$((failures + 1))
            continue
        fi
    fi
    if "$check" "$work/ext/Classes" "$work/ext/$help" >/dev/null 2>&1; then
        echo "FAIL: $name: the check passed" >&2
        failures=$((failures + 1))
    else
        echo "ok: $name: the check failed"
    fi
done
exit $((failures != 0))
