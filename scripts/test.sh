#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With no argument both
# configurations run (the optimised build, then the sanitizer build); name a
# preset (release or asan) to run just that one. Every configuration runs even
# when an earlier one failed; the summary names each, and the exit status is
# non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release asan)
jobs=$(nproc)
declare -a results=()
failed=0
for preset in "${presets[@]}"; do
  echo "== $preset ==" >&2
  if ! cmake --preset "$preset" >/dev/null; then
    results+=("$preset: configure failed")
  elif ! cmake --build --preset "$preset" -j "$jobs"; then
    results+=("$preset: build failed")
  elif ! ctest --preset "$preset" -j "$jobs"; then
    results+=("$preset: tests failed")
  else
    results+=("$preset: passed")
    continue
  fi
  failed=1
done
echo "== summary ==" >&2
printf '  %s\n' "${results[@]}" >&2
exit "$failed"
