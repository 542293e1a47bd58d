#!/usr/bin/env bash
# What a screen reader reads of each screen state: the shot program writes
# the model of the screen of every state it has (no window needed), checks
# it (every node named, no id twice, Tab in the reading order) and the
# listing is compared with the one kept in the repository. With
# VORNA_UPDATE_LISTINGS=1 the kept listings are written anew instead.
#   listings.sh SHOT_PROGRAM KEPT_DIR OUT_DIR
set -euo pipefail
shot=$1 kept=$2 out=$3

mkdir -p "$out"
failed=()
for state in $("$shot" --states); do
  listing="$out/$state.txt"
  rm -f "$listing"
  # The time limit only bounds a hang.
  if ! timeout 300 "$shot" --state "$state" --listing "$listing" >"$out/$state.log" 2>&1; then
    cat "$out/$state.log"
    echo "$state: the model of the screen is not right"
    failed+=("$state")
    continue
  fi
  if [ "${VORNA_UPDATE_LISTINGS:-}" = 1 ]; then
    cp "$listing" "$kept/$state.txt"
    continue
  fi
  if ! diff -u "$kept/$state.txt" "$listing"; then
    echo "$state: the listing differs from $kept/$state.txt (VORNA_UPDATE_LISTINGS=1 writes it anew)"
    failed+=("$state")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "every listing as kept"
