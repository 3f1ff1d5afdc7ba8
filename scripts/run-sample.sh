#!/usr/bin/env bash
# Installs what is missing, builds the door, builds the bundled sample board
# afresh in ./sample/ (so there is always new mail), and runs the door on it
# in this terminal as a local caller would see it. The example batch files
# pack the packet; instead of a Zmodem send, SiftSend.Bat copies the result
# to ./sample/downloads/ (QUICKSIFT_DOWNLOADS).
set -euo pipefail
# The door shows its screen on this terminal and reads the sysop's keys
# from it; without one it would wait for keys that never come.
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "run-sample: needs a terminal on standard input and output (the door is shown there and waits for keys)" >&2
  exit 1
fi
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

sample=$root/sample
rm -rf "$sample"
mkdir -p "$sample/downloads"
# boardgen prints the environment the door needs (SYSTEM and
# QUICKSIFT_DRIVE_C) as export lines for eval.
unset SYSTEM
eval "$(/usr/bin/python3 tools/boardgen.py examples/sample-board.json "$sample")"
[ -n "${SYSTEM:-}" ] || { echo "run-sample: boardgen named no SYSTEM" >&2; exit 1; }
# The board's directory on the host (SYSTEM is C:\BBS; drive C is $sample).
system_dir=$sample/$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["system"])' examples/sample-board.json)
cp examples/SiftPack.Bat examples/SiftSend.Bat "$system_dir/"

export COMSPEC=$root/build/release/bin/quicksift-cmd
export QUICKSIFT_DOWNLOADS=$sample/downloads
export QUICKSIFT_LOG=$sample
status=0
build/release/bin/quicksift 1 SAMPLE y || status=$?

echo
echo "quicksift ended with status $status."
shopt -s nullglob
packed=("$QUICKSIFT_DOWNLOADS"/*)
if [ ${#packed[@]} -gt 0 ]; then
  echo "The packed mail packet: ${packed[*]}"
else
  echo "No packed mail packet arrived in $QUICKSIFT_DOWNLOADS."
fi
exit "$status"
