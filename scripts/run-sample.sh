#!/usr/bin/env bash
# Installs what is missing, builds the door, and runs it on the bundled
# sample board in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/quicksift 1 SAMPLE y
