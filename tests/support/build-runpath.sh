#!/bin/bash
# Fails when a program or library of the build tree carries a library search
# path with an empty entry: the loader reads an empty entry as the current
# folder, so a program run from the build tree (as root, by run-installer and
# the tests) would load a library of that name from wherever it is started.
#
# Usage: tests/support/build-runpath.sh BUILD_DIR
set -euo pipefail
build_dir=${1:?usage: build-runpath.sh BUILD_DIR}
checked=0
failed=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = 177ELF ] || continue
  path=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  [ -n "$path" ] || continue
  checked=$((checked + 1))
  case ":$path:" in
    *::*)
      echo "${file#"$build_dir"/}: search path \"$path\" has an empty entry"
      failed=1
      ;;
  esac
done < <(find "$build_dir" -path "$build_dir/CMakeFiles" -prune -o -type f -perm -u+x \
           \( -name '*.so*' -o ! -name '*.*' \) -print0)
[ "$checked" -gt 0 ] || { echo "no program or library with a search path was found"; exit 1; }
echo "$checked programs and libraries with a search path checked"
exit "$failed"
