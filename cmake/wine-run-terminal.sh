#!/usr/bin/env bash
# Runs a Windows executable under Wine on a pseudo-terminal of its own
# (script(1)): Wine then gives it a console that only it is on, as a double
# click does on Windows. The exit code is the program's.
run="$(dirname "${BASH_SOURCE[0]}")/wine-run.sh"
exec script -qec "$(printf '%q ' bash "$run" "$@")" /dev/null </dev/null
