#!/usr/bin/env bash
# Every text the graphical front end translates through Qt must have a
# finished translation in each shipped Qt catalogue.
set -euo pipefail
top=$1
lupdate=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$top"
status=0
for ts in data/translations/qt/*.ts; do
  copy="$work/$(basename "$ts")"
  cp "$ts" "$copy"
  # With the include path lupdate finds the classes' declarations, so a
  # tr() in a class inside a namespace is listed under the context the
  # program looks it up in ("ns::Class"), not the bare class name.
  "$lupdate" -silent -no-obsolete -locations none -I . graphical -ts "$copy"
  if grep -B2 'type="unfinished"' "$copy"; then
    echo "$ts lacks the texts above"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "Qt catalogues complete"
exit "$status"
