#!/usr/bin/env bash
# Unpacks Debian's pugixml source package into build/third_party/pugixml for
# the Windows build, which compiles it into a static library. Idempotent: an
# unpacked tree is kept. Adds a deb-src entry for the suites of the existing
# deb entries when there is none.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="${PITCHWORK_THIRD_PARTY:-${root}/build/third_party}"
tree="${dest}/pugixml"
[ -f "${tree}/src/pugixml.cpp" ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

command -v dpkg-source >/dev/null || { $sudo apt-get update -qq; $sudo apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null; }

has_deb_src() {
  grep -rhsE '^\s*deb-src\s|^\s*Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/ >/dev/null
}
if ! has_deb_src; then
  list=/etc/apt/sources.list.d/pitchwork-deb-src.sources
  tmp="$(mktemp)"
  # deb822 files: the same stanzas with Types: deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ {gsub(/Types:[^\n]*/, "Types: deb-src"); print}' "$f" >>"$tmp"
  done
  # One-line lists: the same lines with deb-src.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^\s*deb\(\s\)/deb-src\1/p' "$f" >>"${tmp}.list"
  done 2>/dev/null || true
  if [ -s "$tmp" ]; then $sudo install -m 0644 "$tmp" "$list"; fi
  if [ -s "${tmp}.list" ]; then $sudo install -m 0644 "${tmp}.list" /etc/apt/sources.list.d/pitchwork-deb-src.list; fi
  rm -f "$tmp" "${tmp}.list"
  $sudo apt-get update -qq
fi

work="${dest}/pugixml-download"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source --download-only pugixml >/dev/null)
dsc="$(ls "$work"/pugixml_*.dsc | head -n1)"
rm -rf "${tree}.new"
dpkg-source --no-check -x "$dsc" "${tree}.new" >/dev/null
rm -rf "$tree"
mv "${tree}.new" "$tree"
rm -rf "$work"
