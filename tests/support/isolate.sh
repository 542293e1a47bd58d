#!/bin/sh
# Runs a test program in process and network namespaces of its own, so it
# sees only its own processes (kills by image name cannot reach another test
# run's streamer) and its own loopback (fixed ports never clash). Started
# only where the configure step found unshare usable. The shell stays as the
# namespace's first process, so programs the test detaches are not the
# test's own children.
exec unshare --pid --fork --mount-proc --net --kill-child sh -c 'ip link set lo up && "$@"' isolate "$@"
