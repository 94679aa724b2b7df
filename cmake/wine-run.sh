#!/usr/bin/env bash
# Runs a Windows executable under Wine for ctest. The wineserver is started
# first with its output sent away: started by a test it would inherit the
# test's output pipe and keep ctest waiting until it exits.
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-${HOME}/.wine-pitchwork}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Tests start side by side; none of them may be the one that creates the prefix.
bash "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh" || exit 1
wineserver -p5 >/dev/null 2>&1 </dev/null
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
exec "$wine" "$@"
