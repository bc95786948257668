#!/usr/bin/env bash
# Every benchmark once, each figure with what it is compared to (never pass/fail).
# Usage: bash bench/run.sh <build folder>   (what `make bench` runs)
set -uo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
section() { printf '\n== %s\n' "$1"; }

section "Node to node: one large file against bare TLS, small files, memory (bench/transfer_bench)"
"$build/bench/transfer_bench" 2 3
section "Node to node: one folder of 20,000 files of 4 KiB, files per second and memory (bench/folder_bench)"
"$build/bench/folder_bench" 20000 3
section "Small received files placed with their flushes, against renamed without (bench/placer_bench)"
(cd "$build" && "$build/bench/placer_bench" 2000 5)
section "Upload by curl into the program against nginx (bench/upload_bench.sh)"
bash "$here/bench/upload_bench.sh" "$build/Tarnwick" 1 5
section "The window under Xvfb: start, idle CPU (bench/window_bench.sh)"
bash "$here/bench/window_bench.sh" "$build/Tarnwick" 10 3 7
section "Glyphs from system fonts: lookup time, atlas memory (bench/fonts_lookup_bench)"
"$build/bench/fonts_lookup_bench"
section "The window's memory as devices with Chinese names join its list (bench/fonts_bench.sh)"
bash "$here/bench/fonts_bench.sh" "$build/Tarnwick"
section "One frame's CPU in large scenes (bench/frame_bench)"
"$build/bench/frame_bench"
section "Peers() with a full table (bench/peers_bench)"
"$build/bench/peers_bench"
