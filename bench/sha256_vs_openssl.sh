#!/usr/bin/env bash
# SHA-256 throughput of one 8 MiB buffer, side by side in one run:
#   openssl speed -evp sha256 (the library's own loop, no file reading), and
#   bench_store's BM_Sha256File8MiB (sha256_file_hex: read the file from the
#   page cache and hash it) and BM_Sha256Memory8MiB (the hash alone).
# Prints both in MB/s (10^6 bytes/s) and the ratio ours/openssl; the goal is
# a ratio of at least 0.75, and the script exits 1 below it.
#   VORNA_BUILD_DIR   build folder holding bench/bench_store (default <repo>/build)
#   SECONDS_EACH      measuring time of each side (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VORNA_BUILD_DIR:-$(pwd)/build}"
secs="${SECONDS_EACH:-2}"
bench="$build/bench/bench_store"
goal=0.75

if [ ! -x "$bench" ]; then
  echo "sha256_vs_openssl: $bench not found; build it first (bench/run does)" >&2
  exit 2
fi
if ! command -v openssl >/dev/null; then
  echo "sha256_vs_openssl: openssl not found (package openssl)" >&2
  exit 2
fi

# -mr prints "+F:<n>:sha256:<bytes per second>" for the one block size.
openssl_bps=$(openssl speed -evp sha256 -bytes 8388608 -seconds "$secs" -mr 2>/dev/null |
  awk -F: '$1 == "+F" && $3 == "sha256" { print $4 }')
if [ -z "$openssl_bps" ]; then
  echo "sha256_vs_openssl: no figure from openssl speed" >&2
  exit 2
fi

json=$("$bench" --benchmark_filter='^BM_Sha256(File|Memory)8MiB$' \
  --benchmark_min_time="$secs" --benchmark_format=json 2>/dev/null)
# The JSON lists each benchmark's "name" before its "bytes_per_second".
read -r file_bps mem_bps < <(printf '%s\n' "$json" | awk '
  /"name":/ { name = $0 }
  /"bytes_per_second":/ {
    v = $2; sub(/,$/, "", v)
    if (name ~ /BM_Sha256File8MiB/) f = v
    if (name ~ /BM_Sha256Memory8MiB/) m = v
  }
  END { print f, m }')
if [ -z "${file_bps:-}" ] || [ -z "${mem_bps:-}" ]; then
  echo "sha256_vs_openssl: no figure from $bench" >&2
  exit 2
fi

awk -v o="$openssl_bps" -v f="$file_bps" -v m="$mem_bps" -v goal="$goal" -v ver="$(openssl version | cut -d' ' -f1-2)" 'BEGIN {
  printf "SHA-256 of 8 MiB (%s)\n", ver
  printf "  openssl speed -evp sha256       %8.1f MB/s\n", o / 1e6
  printf "  sha256_file_hex (file, cached)  %8.1f MB/s\n", f / 1e6
  printf "  sha256_hex (memory only)        %8.1f MB/s\n", m / 1e6
  r = f / o
  printf "  ratio sha256_file_hex/openssl   %8.2f (goal >= %.2f): %s\n", r, goal, (r >= goal ? "ok" : "BELOW GOAL")
  exit (r >= goal ? 0 : 1)
}'
