#!/usr/bin/env bash
# Makes the Wine prefix ready once, alone, before any Windows program runs in
# it. Programs started while Wine is still creating a prefix can fail before
# they start ("chdir to .../server-...: No such file or directory"), so the
# first caller creates it under a lock and every other caller waits for it.
# Idempotent and cheap once the prefix exists.
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-${HOME}/.wine-pitchwork}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

ready() { [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/.pitchwork-ready" ]; }
ready && exit 0

mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
ready && exit 0

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Output sent away: a wineserver started here must not hold a caller's pipes.
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
status=$?
wineserver -w >/dev/null 2>&1 </dev/null
if [ $status -ne 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-prefix: could not create the Wine prefix $WINEPREFIX (wineboot exit $status)" >&2
  exit 1
fi
touch "$WINEPREFIX/.pitchwork-ready"
