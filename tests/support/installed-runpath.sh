#!/bin/bash
# Installs the built project into a scratch folder and fails when an installed
# program or library carries a library search path of its own (RUNPATH or
# RPATH): installed, they find their libraries in the system's folders, and a
# path left from the build tree could load a library from anywhere.
#
# Usage: tests/support/installed-runpath.sh BUILD_DIR
set -euo pipefail
build_dir=${1:?usage: installed-runpath.sh BUILD_DIR}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build_dir" --prefix /usr >/dev/null
checked=0
failed=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = 177ELF ] || continue
  checked=$((checked + 1))
  if paths=$(readelf -d "$file" | grep -E '\((RUNPATH|RPATH)\)'); then
    echo "${file#"$root"}: $paths"
    failed=1
  fi
done < <(find "$root" -type f -print0)
[ "$checked" -gt 0 ] || { echo "no program or library was installed"; exit 1; }
echo "$checked installed programs and libraries checked"
exit "$failed"
