#!/usr/bin/env bash
# Runs a Windows executable under Wine for ctest. The wineserver is started
# first with its output sent away: started by a test it would inherit the
# test's output pipe and keep ctest waiting until it exits.
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-${HOME}/.wine-pitchwork}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wineserver -p5 >/dev/null 2>&1 </dev/null
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
exec "$wine" "$@"
