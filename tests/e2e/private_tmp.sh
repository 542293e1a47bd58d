#!/bin/sh
# Runs a command with a /tmp of its own, inside the mount namespace of
# tests/support/isolate.sh. The X server's lock files and sockets live there:
# with every run in a process namespace of its own, Xvfb cannot tell another
# run's lock from a stale one, so a shared /tmp would let two runs take the
# same display number.
mount -t tmpfs -o mode=1777 e2e-tmp /tmp || exit 1
exec "$@"
