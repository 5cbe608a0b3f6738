#!/usr/bin/env bash
# A throwaway PostgreSQL server for the engine's tests, and the benchmarks' own.
#
#   pg_test_server.sh start DIR    initdb into DIR/cluster and start it on 127.0.0.1, on a free port
#   pg_test_server.sh stop DIR     stop it and remove DIR
#   pg_test_server.sh start DIR --durable
#                                  a benchmark's server: fsync on and the defaults otherwise, the
#                                  cluster in DIR kept from one start to the next (initdb the
#                                  first time, or after an upgrade of PostgreSQL); never PGHOST's
#   pg_test_server.sh stop DIR --keep
#                                  stop it, keeping the cluster and its databases
#   pg_test_server.sh run DIR COMMAND [ARG...]
#                                  run COMMAND with PGHOST, PGPORT and PGUSER set to the server
#                                  started in DIR (a test outside ctest's gtest binaries)
#
# `start` writes DIR/server.env, which the tests read (pg_test_support.h):
#   state=running|external|unavailable, and for a running server PGHOST, PGPORT, PGUSER,
#   PGDATA, the folder of the server's programs and the user it runs as.
# A server given by PGHOST (and its companions: PGPORT, PGUSER, PGPASSWORD...,
# e.g. from `pg_virtualenv -t`) is used instead: state=external, nothing is started.
# Without PostgreSQL installed, state=unavailable and the tests skip, saying so;
# under CI=true that is a failure instead. `run` then says so and exits 77
# (ctest's SKIP_RETURN_CODE), or 1 under CI=true.
#
# Run as root, the server runs as the user postgres (initdb refuses root).
# Settings: fsync off, 200 connections, 256 locks per transaction; local
# connections are trusted, but for the role vrx_password_role, which must
# give its password (scram-sha-256), so that refused logins can be tested.
set -euo pipefail
command=${1:?start or stop}
dir=${2:?folder}
option=${3:-}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
env_file=$dir/server.env

write_state() { printf '%s\n' "$@" > "$env_file.new" && mv "$env_file.new" "$env_file"; }

bin_dir() {
  local found
  found=$(pg_config --bindir 2>/dev/null || true)
  if [ -n "$found" ] && [ -x "$found/initdb" ]; then echo "$found"; return; fi
  for found in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$found/initdb" ]; then echo "$found"; return; fi
  done
}

# Runs a server program as the server's user.
as_server_user() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# Stops the server of a folder, if one runs there, and removes its cluster.
stop_server() {
  local cluster=$1/cluster bin
  if [ -f "$cluster/data/postmaster.pid" ]; then
    bin=$(bin_dir)
    as_server_user "$bin/pg_ctl" -D "$cluster/data" -m fast -w -t 30 stop > /dev/null 2>&1 ||
      as_server_user "$bin/pg_ctl" -D "$cluster/data" -m immediate stop > /dev/null 2>&1 || true
  fi
  if [ -L "$cluster" ]; then rm -rf "$(readlink "$cluster")"; fi
  rm -rf "$cluster"
}

# A new cluster in DIR/cluster (sets where), its server's user `user`.
new_cluster() {
  stop_server "$dir"
  where=$dir/cluster
  mkdir -p "$where"
  if [ "$(id -u)" = 0 ]; then
    chown postgres: "$where"
    # The user postgres must reach the folder; a build folder under /root
    # is out of its reach: the cluster goes to /tmp then.
    if ! runuser -u postgres -- test -w "$where"; then
      rm -rf "$where"
      where=$(mktemp -d /tmp/vrx-pg-test-XXXXXX)
      chown postgres: "$where"
      ln -s "$where" "$dir/cluster"
    fi
  fi
  as_server_user mkdir -p "$where/data" "$where/socket"
  as_server_user "$bin/initdb" -D "$where/data" -U "$user" -A trust -E UTF8 --locale=C \
    --no-sync > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  cat > "$where/data/pg_hba.conf" <<EOF
local all all                                trust
host  all vrx_password_role 127.0.0.1/32     scram-sha-256
host  all all               127.0.0.1/32     trust
EOF
}

free_port() {
  local port used
  used=$(ss -Htln 2>/dev/null | awk '{print $4}' | sed 's/.*://' | sort -u)
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if ! grep -qx "$port" <<< "$used"; then echo "$port"; return; fi
  done
  echo "no free port found" >&2
  return 1
}

case $command in
  start)
    if [ "$option" != --durable ] && [ -n "${PGHOST:-}" ]; then
      write_state state=external
      echo "pg_test_server: using the server given by PGHOST ($PGHOST)"
      exit 0
    fi
    bin=$(bin_dir)
    if [ -z "$bin" ] || ! command -v ss > /dev/null; then
      write_state state=unavailable
      if [ "${CI:-}" = true ]; then
        echo "pg_test_server: PostgreSQL (initdb) or ss is not installed; under CI=true the" \
             "PostgreSQL tests must run (make deps installs postgresql and iproute2)" >&2
        exit 1
      fi
      echo "pg_test_server: PostgreSQL is not installed: the PostgreSQL tests will be skipped" \
           "(make deps installs it)"
      exit 0
    fi
    user=$(id -un)
    [ "$(id -u)" != 0 ] || user=postgres
    version=$("$bin/postgres" -V | awk '{print $3}' | cut -d. -f1)
    kept=false
    if [ "$option" = --durable ] && [ -d "$dir/cluster/data" ] &&
        [ "$(cat "$dir/cluster/data/PG_VERSION" 2>/dev/null)" = "$version" ]; then
      kept=true
      where=$(readlink -f "$dir/cluster")
      # Left running by a run that did not end well.
      if [ -f "$where/data/postmaster.pid" ]; then
        as_server_user "$bin/pg_ctl" -D "$where/data" -m fast -w -t 60 stop > /dev/null 2>&1 || true
      fi
    fi
    $kept || new_cluster
    # One line: pg_ctl hands the options to a shell command line.
    settings="-c listen_addresses=127.0.0.1 -k $where/socket"
    if [ "$option" != --durable ]; then
      settings+=" -c fsync=off -c full_page_writes=off -c max_connections=200"
      settings+=" -c max_locks_per_transaction=256 -c shared_buffers=32MB"
    fi
    for attempt in 1 2 3 4 5; do
      port=$(free_port)
      if as_server_user "$bin/pg_ctl" -D "$where/data" -l "$where/server.log" -w -t 30 \
          -o "$settings -p $port" start > /dev/null; then
        write_state state=running PGHOST=127.0.0.1 PGPORT="$port" PGUSER="$user" \
          PGDATA="$where/data" BINDIR="$bin" SERVER_USER="$user"
        echo "pg_test_server: PostgreSQL $("$bin/postgres" -V | awk '{print $3}') on" \
             "127.0.0.1:$port ($dir)"
        exit 0
      fi
      echo "pg_test_server: port $port: the server did not start (attempt $attempt)" >&2
    done
    tail -n 20 "$where/server.log" >&2 || true
    write_state state=unavailable
    exit 1
    ;;
  stop)
    if [ "$option" = --keep ]; then
      if [ -f "$dir/cluster/data/postmaster.pid" ]; then
        as_server_user "$(bin_dir)/pg_ctl" -D "$dir/cluster/data" -m fast -w -t 60 stop > /dev/null
      fi
      rm -f "$env_file"
    else
      stop_server "$dir"
      rm -rf "$dir"
    fi
    ;;
  run)
    shift 2
    state=$(sed -n 's/^state=//p' "$env_file" 2>/dev/null || true)
    case $state in
      running)
        for name in PGHOST PGPORT PGUSER; do
          export "$name=$(sed -n "s/^$name=//p" "$env_file")"
        done
        ;;
      external)
        if [ -z "${PGHOST:-}" ]; then
          echo "pg_test_server: the fixture was to use the server PGHOST names, and PGHOST is" \
               "not set" >&2
          exit 1
        fi
        ;;
      *)
        why="PostgreSQL is not installed (make deps installs it)"
        [ -n "$state" ] || why="no test server was started in $dir"
        if [ "${CI:-}" = true ]; then
          echo "pg_test_server: $why; under CI=true this must run" >&2
          exit 1
        fi
        echo "PostgreSQL test skipped: $why"
        exit 77
        ;;
    esac
    exec "$@"
    ;;
  *)
    echo "usage: $0 start|stop DIR, or run DIR COMMAND..." >&2
    exit 2
    ;;
esac
