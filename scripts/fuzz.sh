#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets with clang (preset
# `fuzz`: ASan+UBSan, coverage-guided) and runs each for SECONDS (default 60),
# all side by side, starting from its seed corpus in fuzz/corpus/<target>.
#   new corpus entries  build/fuzz/corpus/<target>/   (scratch; copy the telling
#                                                      ones into fuzz/corpus)
#   findings            build/fuzz/findings/<target>-crash-...
#   logs                build/fuzz/logs/<target>.log
# Prints the executions per target; exits 1 when a target found something.
# Rerun a finding with: build/fuzz/bin/<target> FILE (or the target's
# <target>_corpus runner of any test build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for folder in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

# clang and its libFuzzer runtime come from the project's package list.
"$root/scripts/install-deps.sh"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

work="$root/build/fuzz"
mkdir -p "$work/findings" "$work/logs"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target"
  # The scratch folder comes first: libFuzzer writes new entries into it and
  # only reads the seeds.
  "$work/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/$target-" \
    "$work/corpus/$target" "$root/fuzz/corpus/$target" >"$work/logs/$target.log" 2>&1 &
  pids+=($!)
done
echo "fuzz.sh: ${#targets[@]} targets for ${seconds} s each, side by side"

failed=()
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then failed+=("${targets[$i]}"); fi
done

printf '%-24s %14s %10s %8s\n' target executions exec/s corpus
for target in "${targets[@]}"; do
  log="$work/logs/$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  entries="$(find "$work/corpus/$target" "$root/fuzz/corpus/$target" -type f | wc -l)"
  printf '%-24s %14s %10s %8s\n' "$target" "${runs:-?}" "${rate:-?}" "$entries"
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (see $work/findings and $work/logs)"
  exit 1
fi
echo "fuzz.sh: no findings"
