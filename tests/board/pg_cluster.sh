# A throwaway PostgreSQL cluster for the board's tests and benchmark, sourced by them: Debian's
# postgresql, run as an unprivileged user, on a Unix socket in a scratch folder and no TCP port.
#   pg_cluster_start   starts one; sets pg_url, or returns 77 when there is no PostgreSQL server
#   pg_cluster_restart stops it (fast, as a host's restart does) and starts it again on its data
#   pg_cluster_stop    stops it and removes its folder
# pg_settings, an array of -c NAME=VALUE set before pg_cluster_start, is passed to the server.

pg_cluster_start() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  [ -x "$pg_bin/initdb" ] || { echo "no PostgreSQL server (the postgresql package)"; return 77; }
  pg_dir=$(mktemp -d)
  chmod 755 "$pg_dir"
  # initdb refuses root: as root the cluster runs as postgres (or nobody).
  pg_as=()
  if [ "$(id -u)" -eq 0 ]; then
    local user=postgres
    id -u postgres >/dev/null 2>&1 || user=nobody
    chown "$user" "$pg_dir"
    pg_as=(runuser -u "$user" --)
  fi
  pg_port=5499
  "${pg_as[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U murvo >"$pg_dir/initdb.log" 2>&1 ||
    { cat "$pg_dir/initdb.log"; return 1; }
  pg_cluster_run || return 1
  "${pg_as[@]}" "$pg_bin/createdb" -h "$pg_dir" -p "$pg_port" -U murvo board || return 1
  pg_url="postgresql://murvo@/board?host=$pg_dir&port=$pg_port"
}

pg_cluster_run() {
  # The server is a child of this shell rather than a daemon, and shuts down at once when the
  # shell dies, also when ctest kills a test at its timeout (runuser, between them, dies too).
  setpriv --pdeathsig KILL "${pg_as[@]}" setpriv --pdeathsig QUIT "$pg_bin/postgres" -D "$pg_dir/data" \
    -k "$pg_dir" -p "$pg_port" -c listen_addresses='' -c max_connections=200 \
    ${pg_settings[@]+"${pg_settings[@]}"} >>"$pg_dir/log" 2>&1 &
  pg_pid=$!
  local _
  for _ in $(seq 600); do
    "$pg_bin/pg_isready" -q -h "$pg_dir" -p "$pg_port" && break
    kill -0 "$pg_pid" 2>/dev/null || break
    sleep 0.1
  done
  "$pg_bin/pg_isready" -q -h "$pg_dir" -p "$pg_port" || { cat "$pg_dir/log"; return 1; }
}

pg_cluster_restart() {
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w stop >/dev/null 2>&1 || return 1
  wait "$pg_pid" 2>/dev/null || true
  pg_cluster_run
}

pg_cluster_stop() {
  [ -n "${pg_dir:-}" ] || return 0
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  wait "$pg_pid" 2>/dev/null || true
  rm -rf "$pg_dir"
  pg_dir=
}
