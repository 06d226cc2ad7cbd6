# Shell helpers shared by the scripts and benchmarks. Source it.
#
#   now                     seconds since the epoch, with nanoseconds
#   wait_until LIMIT CMD... polls CMD until it succeeds; fails after LIMIT seconds
#   listening PORT [NETNS]  whether a TCP socket listens on PORT (in network namespace NETNS)
#   median                  the median of the numbers on standard input (blank or space separated)
#   stop_pids PID...        ends the processes started by the caller (TERM) and waits for them

now() { date +%s.%N; }

wait_until() {
  local limit=$1 start=$SECONDS
  shift
  until "$@"; do
    ((SECONDS - start < limit)) || return 1
    sleep 0.02
  done
}

listening() {
  local port=$1 ns=${2:-} run=()
  [[ -n $ns ]] && run=(ip netns exec "$ns")
  [[ -n $("${run[@]}" ss -Hltn "sport = :$port") ]]
}

median() {
  tr ' ' '\n' | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

stop_pids() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}
