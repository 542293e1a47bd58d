#!/usr/bin/env bash
# Runs a command with a /tmp of its own, inside the mount namespace of
# tests/support/isolate.sh. The X server's lock files and sockets live there:
# with every run in a process namespace of its own, Xvfb cannot tell another
# run's lock from a stale one, so a shared /tmp would let two runs take the
# same display number.
#   private_tmp.sh KEEP... -- COMMAND...
# The folders named before "--" (the checkout, the build folder) stay where
# they are when they lie under /tmp: they are bound into the new /tmp at
# their own paths.
set -euo pipefail
keep=()
while (($#)) && [[ $1 != -- ]]; do
  keep+=("$(realpath -m -- "$1")")
  shift
done
(($#)) && shift
(($#)) || { echo "usage: private_tmp.sh KEEP... -- COMMAND..." >&2; exit 2; }

# The shared /tmp stays reachable through a folder outside it while the
# kept folders are bound back.
stage=
for d in /mnt /media /srv; do
  if [[ -d $d ]]; then stage=$d; break; fi
done
if [[ -z $stage ]]; then
  echo "private_tmp: no folder to stage /tmp in; running with the shared /tmp" >&2
  exec "$@"
fi
mount --bind /tmp "$stage"
mount -t tmpfs -o mode=1777 e2e-tmp /tmp
for p in "${keep[@]}"; do
  if [[ $p == /tmp/* ]]; then
    mkdir -p "$p"
    mount --bind "$stage${p#/tmp}" "$p"
  fi
done
umount -l "$stage"
exec "$@"
