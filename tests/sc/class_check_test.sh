#!/bin/bash
# sc/check-classes passes on the class files and fails on each broken copy of them.
set -euo pipefail
check=${1:?usage: class_check_test.sh CHECK-CLASSES CLASSES-FOLDER}
classes=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" "$classes" >/dev/null || { echo "FAIL: the class files themselves" >&2; exit 1; }

# name | file | sed program that breaks it ('delete' removes the file)
cases=(
    "a brace short|VokTrain.sc|0,/}/s/}//"
    "no VokCloud|VokCloud.sc|delete"
    "formants as separate trains|VokTrain.sc|s/++ list ++/++ [list] ++/"
    "no scale degrees|VokCloud.sc|s/++ degrees)/)/"
)
failures=0
for c in "${cases[@]}"; do
    IFS='|' read -r name file program <<<"$c"
    rm -rf "$work/classes" && cp -r "$classes" "$work/classes"
    if [[ $program == delete ]]; then
        rm "$work/classes/$file"
    else
        sed -i "$program" "$work/classes/$file"
        if cmp -s "$classes/$file" "$work/classes/$file"; then
            echo "FAIL: $name: the fault was not planted" >&2
            failures=$((failures + 1))
            continue
        fi
    fi
    if "$check" "$work/classes" >/dev/null 2>&1; then
        echo "FAIL: $name: the check passed" >&2
        failures=$((failures + 1))
    else
        echo "ok: $name: the check failed"
    fi
done
exit $((failures != 0))
