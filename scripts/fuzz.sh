#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer, UBSan) and runs
# every fuzz target over its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh                 bounded run for CI: each target at most
#                                   FUZZ_RUNS inputs or FUZZ_SECONDS seconds
#                                   (defaults 50000 and 15), from its seeds
#   scripts/fuzz.sh --long [SECS]   each target for SECS seconds (default 600),
#                                   growing build/fuzz/corpus/<target>/ from
#                                   one long run to the next
#
# FUZZ_JOBS targets run at once (default 2). The status is non-zero when any
# target finds a crash, a hang, a leak or a failed property; the input that
# did it is kept in build/fuzz/findings/<target>/ and the target's log in
# build/fuzz/logs/<target>.log. Reproduce with build/fuzz/bin/fuzz_<target> FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=bounded
seconds=${FUZZ_SECONDS:-15}
runs=${FUZZ_RUNS:-50000}
if [ "${1:-}" = "--long" ]; then
  mode=long
  seconds=${2:-600}
  runs=-1
elif [ $# -gt 0 ]; then
  echo "usage: scripts/fuzz.sh [--long [SECONDS]]" >&2
  exit 2
fi
jobs=${FUZZ_JOBS:-2}

echo "== fuzz ($mode) ==" >&2
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz
rm -rf "$out/findings" "$out/logs" "$out/scratch" "$out/tmp"
mkdir -p "$out/findings" "$out/logs" "$out/scratch" "$out/tmp"
# The targets' scratch boards.
TMPDIR=$(pwd)/$out/tmp
export TMPDIR

run_target() {
  local target=$1 work
  if [ "$mode" = long ]; then
    work=$out/corpus/$target
  else
    work=$out/scratch/$target  # a bounded run starts from the seeds alone
  fi
  mkdir -p "$work" "$out/findings/$target"
  local max_len=4096
  [ "$target" = board_records ] && max_len=12000  # a whole CONFIG and SXDOOR
  # -close_fd_mask=2: the door's own error lines stay out of the log; the
  # fuzzer's and the sanitizers' reports still reach it.
  if "$out/bin/fuzz_$target" -runs="$runs" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len="$max_len" -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$target/" "$work" "fuzz/corpus/$target" \
      >"$out/logs/$target.log" 2>&1; then
    echo "ok   $target: $(grep -Eo '^Done [0-9]+ runs in [0-9]+ second' "$out/logs/$target.log" |
      sed 's/ second$/ s/')"
  else
    echo "FAIL $target (see $out/logs/$target.log, input in $out/findings/$target/)"
    grep -E 'ERROR|SUMMARY|property failed|runtime error' "$out/logs/$target.log" | head -5 | sed 's/^/     /'
    return 1
  fi
}
export -f run_target
export mode seconds runs out

targets=$(for f in fuzz/*.cpp; do basename "$f" .cpp; done)
total=$(printf '%s\n' $targets | wc -l)
status=0
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target {}' || status=1
failed=0
for target in $targets; do
  if [ -n "$(ls -A "$out/findings/$target" 2>/dev/null || true)" ]; then failed=$((failed + 1)); fi
done
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "fuzz: $((total - failed)) passed, $failed failed"
exit "$status"
