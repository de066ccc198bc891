#!/usr/bin/env bash
# Every text the core translates, or the graphical front end takes from the core
# catalogue, must have an entry in each shipped catalogue.
set -euo pipefail
top=$1
pot=$(mktemp)
trap 'rm -f "$pot"' EXIT
cd "$top"
find core boot_menu console -name '*.cpp' -o -name '*.h' | sort |
  xgettext --language=C++ --from-code=UTF-8 --keyword=translate --keyword=translate_format \
    --keyword=deferredtr --no-location -o "$pot" -f -
# The graphical front end reaches the core catalogue through core_text, and
# marks the texts it translates later with deferredtr.
if [ -d graphical ]; then
  find graphical -name '*.cpp' -o -name '*.h' | sort |
    xgettext --language=C++ --from-code=UTF-8 -k --keyword=core_text --keyword=deferredtr --no-location -j \
      -o "$pot" -f -
fi
for po in data/translations/*.po; do
  msgcmp --use-untranslated "$po" "$pot" 2>&1 | grep -v -E 'is not used|portable encoding|conversion to user' || true
  msgcmp --use-untranslated "$po" "$pot" >/dev/null 2>&1
done
echo "catalogues complete"
