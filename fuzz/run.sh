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
# pg_engine_ops_fuzz works on a PostgreSQL server: the throwaway test server
# of the tests (platform/files/pg_test_server.sh, in BUILD/pg-test-server,
# or the one PGHOST names), started before it and stopped at the end. Where
# PostgreSQL is not installed it is skipped, saying so; under CI=true that
# is a failure. It reads engine_ops_fuzz's inputs: it starts from that
# target's seeds and replays that target's regressions beside its own.
#
#   fuzz/run.sh BUILD SECONDS [TARGET...]
set -euo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(engine_ops_fuzz pg_engine_ops_fuzz vrx_load_fuzz open_file_fuzz
                                     pg_copy_fuzz pg_sqlstate_fuzz)

# Per target: the largest input worth trying.
declare -A max_len=([engine_ops_fuzz]=4096 [pg_engine_ops_fuzz]=4096 [vrx_load_fuzz]=65536
                   [open_file_fuzz]=32768 [pg_copy_fuzz]=4096 [pg_sqlstate_fuzz]=1024)
# Targets that read another's inputs.
declare -A seeds_of=([pg_engine_ops_fuzz]=engine_ops_fuzz)
# Targets that work on the PostgreSQL test server.
declare -A on_server=([pg_engine_ops_fuzz]=1)
server_script=$here/../platform/files/pg_test_server.sh
server_dir=$build/pg-test-server
server_state=
# An input's time limit: the targets' inputs take milliseconds.
timeout=${TIMEOUT:-5}

# Allocations are not filled (SQLite's connections allocate much; twice the
# executions), and the files of each input live in memory when possible.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:max_malloc_fill_size=0:quarantine_size_mb=64
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/findings"

# Starts the test server once, for the first target that needs it; false
# when there is none to start (PostgreSQL not installed).
start_server() {
  if [ -z "$server_state" ]; then
    trap '"$server_script" stop "$server_dir" > /dev/null 2>&1 || true' EXIT
    # Under CI=true a missing PostgreSQL fails the start, and the run.
    "$server_script" start "$server_dir" || exit 1
    server_state=$(sed -n 's/^state=//p' "$server_dir/server.env")
  fi
  [ "$server_state" != unavailable ]
}

for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  run=("$bin")
  if [ -n "${on_server[$t]:-}" ]; then
    if ! start_server; then
      echo "== $t: skipped: PostgreSQL is not installed (make deps installs it)"
      continue
    fi
    run=("$server_script" run "$server_dir" "$bin")
  fi
  regressions=()
  for from in "$t" ${seeds_of[$t]:-}; do
    if compgen -G "$here/regressions/$from/*" > /dev/null; then
      regressions+=("$here/regressions/$from"/*)
    fi
  done
  if [ ${#regressions[@]} -gt 0 ]; then
    echo "== $t: the regression corpus"
    if ! "${run[@]}" -timeout="$timeout" -rss_limit_mb=2048 "${regressions[@]}" \
        > "$build/findings/$t-regressions.log" 2>&1; then
      grep -E 'FINDING|ERROR|SUMMARY|Running' "$build/findings/$t-regressions.log" | tail -n 20
      echo "$t: a regression input fails again"
      exit 1
    fi
    inputs=("${regressions[@]}")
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
  if ! "${run[@]}" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
      -max_len="${max_len[$t]:-4096}" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$t-" \
      "$build/corpus/$t" "$here/corpus/${seeds_of[$t]:-$t}" > "$log" 2>&1; then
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
