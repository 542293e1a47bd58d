#!/usr/bin/env bash
# The update's handling of a 64 MiB download, side by side in one run:
#   1. verify-and-stage (hash every piece, write a temporary file, compare the
#      digest, rename it into place: bench_update_stage --stage) against
#      `openssl dgst -sha256` followed by `cp` of the same file. Each side is
#      run 7 times, interleaved, from a warm page cache; the best time counts.
#      Goal: ours at least 0.7 times their speed.
#   2. the peak memory growth of the program while it downloads the file from
#      the development service (VmHWM after the download less VmRSS before),
#      streamed to disk as the update does, next to the same download held in
#      memory. Goal: the streamed download at most 16 MiB above rest.
# Exits 1 when a goal is missed.
#   VORNA_BUILD_DIR   build folder with bench/bench_update_stage and tools/devservice/devservice
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VORNA_BUILD_DIR:-$(pwd)/build}"
stage="$build/bench/bench_update_stage"
devservice="$build/tools/devservice/devservice"
runs=7
for p in "$stage" "$devservice"; do
  [ -x "$p" ] || { echo "update_stage: $p not found; build it first (bench/run does)" >&2; exit 2; }
done
command -v openssl >/dev/null || { echo "update_stage: openssl not found" >&2; exit 2; }

work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

src="$work/VornaAgent.exe"
head -c $((64 << 20)) /dev/urandom >"$src"
digest=$(openssl dgst -sha256 -r "$src" | cut -d' ' -f1)
cat "$src" >/dev/null  # warm the page cache

now() { date +%s%N; }
best_ours=0 best_theirs=0
for _ in $(seq "$runs"); do
  rm -f "$work/ours.exe" "$work/theirs.exe"
  t0=$(now)
  "$stage" --stage "$src" "$work/ours.exe" "$digest"
  t1=$(now)
  openssl dgst -sha256 "$src" >/dev/null && cp "$src" "$work/theirs.exe"
  t2=$(now)
  ours=$((t1 - t0)) theirs=$((t2 - t1))
  if [ "$best_ours" -eq 0 ] || [ "$ours" -lt "$best_ours" ]; then best_ours=$ours; fi
  if [ "$best_theirs" -eq 0 ] || [ "$theirs" -lt "$best_theirs" ]; then best_theirs=$theirs; fi
done
cmp -s "$src" "$work/ours.exe" || { echo "update_stage: the staged file differs from the source" >&2; exit 2; }

# The development service serves the file as the streamer download.
"$devservice" --port 0 --agent-file "$src" 2>"$work/service.log" &
service_pid=$!
base=
for _ in $(seq 100); do
  base=$(sed -n 's/^devservice: listening on \(http:[^ ]*\)$/\1/p' "$work/service.log")
  [ -n "$base" ] && break
  sleep 0.1
done
[ -n "$base" ] || { echo "update_stage: the development service did not start" >&2; cat "$work/service.log" >&2; exit 2; }
url="$base/api/tarko/public/agent-download"
read -r stream_rest stream_peak < <("$stage" --peak-download "$url" "$work/streamed.exe" stream)
read -r mem_rest mem_peak < <("$stage" --peak-download "$url" "$work/unused.exe" memory)
cmp -s "$src" "$work/streamed.exe" || { echo "update_stage: the streamed download differs from the source" >&2; exit 2; }

awk -v o="$best_ours" -v t="$best_theirs" -v sr="$stream_rest" -v sp="$stream_peak" \
    -v mr="$mem_rest" -v mp="$mem_peak" -v ver="$(openssl version | cut -d' ' -f1-2)" 'BEGIN {
  mib = 64 * 1048576
  printf "Verify-and-stage of a 64 MiB download (best of '"$runs"', %s)\n", ver
  printf "  openssl dgst -sha256 + cp          %8.1f MB/s (%6.1f ms)\n", mib / (t / 1e9) / 1e6, t / 1e6
  printf "  hash + write + rename (ours)       %8.1f MB/s (%6.1f ms)\n", mib / (o / 1e9) / 1e6, o / 1e6
  r = t / o
  printf "  ratio ours/theirs                  %8.2f (goal >= 0.70): %s\n", r, (r >= 0.7 ? "ok" : "BELOW GOAL")
  gs = (sp - sr) / 1024; gm = (mp - mr) / 1024
  printf "Peak memory growth while downloading 64 MiB from the development service\n"
  printf "  streamed to disk (the update)      %8.1f MiB above rest (goal <= 16): %s\n", gs, (gs <= 16 ? "ok" : "ABOVE GOAL")
  printf "  held in memory (for comparison)    %8.1f MiB above rest\n", gm
  exit (r >= 0.7 && gs <= 16 ? 0 : 1)
}'
