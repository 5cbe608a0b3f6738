#!/usr/bin/env bash
# Runs each fuzz target: first every input of its regression corpus (inputs
# that once found a fault, kept in fuzz/regressions/TARGET), then fuzzing for
# SECONDS from its seed corpus (fuzz/corpus/TARGET) and what earlier runs
# found (BUILD/corpus/TARGET). Fails on the first finding, leaving the input
# in BUILD/findings/ to be added to the regression corpus once fixed. An
# input that takes longer than TIMEOUT seconds (5 unless set in the
# environment) is a finding: every operation of the engine ends, with a
# status, in bounded time on any bytes. Says how long each target ran and
# how many inputs it tried.
#
#   fuzz/run.sh BUILD SECONDS [TARGET...]
set -euo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(engine_ops_fuzz vrx_load_fuzz open_file_fuzz pg_copy_fuzz pg_sqlstate_fuzz)

# Per target: the largest input worth trying.
declare -A max_len=([engine_ops_fuzz]=4096 [vrx_load_fuzz]=65536 [open_file_fuzz]=32768
                   [pg_copy_fuzz]=4096 [pg_sqlstate_fuzz]=1024)
# An input's time limit: the targets' inputs take milliseconds.
timeout=${TIMEOUT:-5}

# Allocations are not filled (SQLite's connections allocate much; twice the
# executions), and the files of each input live in memory when possible.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:max_malloc_fill_size=0:quarantine_size_mb=64
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/findings"
for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  regressions=$here/regressions/$t
  if compgen -G "$regressions/*" > /dev/null; then
    echo "== $t: the regression corpus"
    if ! "$bin" -timeout="$timeout" -rss_limit_mb=2048 "$regressions"/* \
        > "$build/findings/$t-regressions.log" 2>&1; then
      grep -E 'FINDING|ERROR|SUMMARY|Running' "$build/findings/$t-regressions.log" | tail -n 20
      echo "$t: a regression input fails again"
      exit 1
    fi
    inputs=("$regressions"/*)
    replayed=$(grep -c '^Executed ' "$build/findings/$t-regressions.log" || true)
    if [ "$replayed" != "${#inputs[@]}" ]; then
      tail -n 20 "$build/findings/$t-regressions.log"
      echo "$t: $replayed of the ${#inputs[@]} regression inputs ran"
      exit 1
    fi
    echo "inputs replayed: $replayed"
  fi
  echo "== $t: $seconds s"
  mkdir -p "$build/corpus/$t"
  log=$build/findings/$t.log
  started=$(date +%s)
  if ! "$bin" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
      -max_len="${max_len[$t]:-4096}" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$t-" \
      "$build/corpus/$t" "$here/corpus/$t" > "$log" 2>&1; then
    grep -E 'FINDING|ERROR|SUMMARY|Test unit written' "$log" | head -n 20
    echo "$t: a finding after $(( $(date +%s) - started )) s (whole log in $log)"
    exit 1
  fi
  figure() { sed -n "s/^stat::$1: *//p" "$log"; }
  echo "$t: $(figure number_of_executed_units) inputs in $(( $(date +%s) - started )) s" \
    "($(figure average_exec_per_sec)/s), $(figure new_units_added) new in the corpus," \
    "peak $(figure peak_rss_mb) MB, slowest input $(figure slowest_unit_time_sec) s" \
    "(limit $timeout s); no finding"
done
