#!/usr/bin/env bash
# Runs the Windows build's tests as Windows programs under Wine (the build from build.sh): every
# test program the Windows build has, of shell/, modem/, rig/, qso/, net/ and updater/, one after
# the other, each with a time limit. Prints each program's failures and a summary; exits 1 when
# any failed.
#
#   tools/windows/test.sh [FOLDER...]     e.g. tools/windows/test.sh updater rig
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export MORIVANE_WIN_CACHE="${MORIVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morivane-win64}"
source "$here/wine-env.sh"
build="$MORIVANE_WIN_CACHE/build"
folders=("$@")
((${#folders[@]})) || folders=(shell modem rig qso net updater)
export QT_QPA_PLATFORM=offscreen

passed=0
failed=()
start=$SECONDS
for folder in "${folders[@]}"; do
    for program in "$build/tests/$folder/${folder}_test_"*.exe; do
        [ -f "$program" ] || continue
        name=$(basename "$program" .exe)
        # Run from the test's own folder, as ctest runs the Linux build's tests.
        if output=$(cd "$(dirname "$program")" && timeout 900 wine "$program" --gtest_brief=1 2>&1 </dev/null); then
            passed=$((passed + 1))
            echo "ok      $name $(grep -ao '[0-9]* tests\? from [0-9]* test suites\? ran' <<<"$output")"
        else
            failed+=("$name")
            echo "FAILED  $name"
            grep -a -E '^\[  FAILED  \]|Failure|error' <<<"$output" | head -20 | sed 's/^/        /'
        fi
    done
done
echo "$passed test programs passed, ${#failed[@]} failed, in $((SECONDS - start)) s${failed:+: ${failed[*]}}"
((${#failed[@]} == 0))
