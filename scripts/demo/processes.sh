# How scripts/run-demo starts, waits for and ends the programs of a road
# (sourced by run-demo, which sets ROOT).
#
# Each program it starts for longer than a moment (the build, brenoxa-sim,
# the Yoowa app stand-in, each run of the app) runs under watch.pl, in a
# session of its own: ending its process group ends it and whatever it
# started, whatever state it is in, and a Ctrl-C reaches it only through
# run-demo, which ends everything it started. watch.pl says on the watch
# pipe how the program ended, an exit status or a signal.

WATCH=(perl "$ROOT/scripts/demo/watch.pl")

# The watch pipe: an anonymous pipe this shell holds open at both ends
# (Linux opens the /dev/fd path of a pipe's end as the pipe itself), so it
# lives in memory and is never lost to a full disk. Only watch.pl writes
# into it (as its fd 3), each line with a single write, which a pipe never
# mixes with another writer's. watch_read empties it after each step, so it
# never holds more than a few lines and nobody blocks on it.
declare -A WATCH_PIDS WATCH_ENDS
exec {WATCH_CH}<> <(:)

# The trouble pipe, made the same way: why a log could not be written, in the
# words of the helpers that write the roads' logs (tee, the stand-ins'
# drains, the shell's own printf). It is a pipe of its own because a program
# such as tee writes its message in pieces ("tee: ", the file, the reason,
# the newline): on the watch pipe, a report of watch.pl's written between two
# pieces was lost inside the message. (The helpers run under stdbuf -eL, so
# that their message is one write and two failing at once do not mix theirs
# either.) trouble_read reads it once a road's helpers have ended, when each
# message is whole.
WATCH_TROUBLE=()
exec {TROUBLE_CH}<> <(:)

# Takes in what the watch pipe holds: WATCH_PIDS[tag] (the program's pid,
# which is its process group's id) and WATCH_ENDS[tag] ("exit <status>" or
# "signal <number>").
watch_read() {
  local line tag what value
  while read -r -t 0 -u "$WATCH_CH" && IFS= read -r -t 5 -u "$WATCH_CH" line; do
    case "$line" in
      "watch "*)
        read -r _ tag what value <<<"$line"
        if [ "$what" = pid ]; then WATCH_PIDS[$tag]="$value"; else WATCH_ENDS[$tag]="$what $value"; fi
        ;;
    esac
  done
}

# Adds what the trouble pipe holds, a line each, to WATCH_TROUBLE.
trouble_read() {
  local line
  while read -r -t 0 -u "$TROUBLE_CH" && IFS= read -r -t 5 -u "$TROUBLE_CH" line; do
    WATCH_TROUBLE+=("$line")
  done
}

# An end as words: "exited with status N" or "was killed by signal N (SIGX)".
ended_words() {
  local n="${1#* }" name
  case "$1" in
    exit*) printf 'exited with status %s' "$n" ;;
    signal*)
      name="$(kill -l "$n" 2>/dev/null)" || name=""
      printf 'was killed by signal %s%s' "$n" "${name:+ (SIG$name)}"
      ;;
    *) printf 'ended in a way not known' ;;
  esac
}

# Waits for process $1 (a child of this shell) to end, for $2 seconds at
# most: true when it has ended. (A signal for which run-demo has a trap cuts
# the wait short and runs the trap.) The timer ends by KILL: a child that
# bash has just forked loses a signal that its parent traps.
WAIT_TIMER=""
wait_within() {
  local pid="$1" ended=""
  sleep "$2" 6>&- 7>&- &
  WAIT_TIMER=$!
  wait -n -p ended "$pid" "$WAIT_TIMER" 2>/dev/null || true
  kill -KILL "$WAIT_TIMER" 2>/dev/null || true
  wait "$WAIT_TIMER" 2>/dev/null || true
  WAIT_TIMER=""
  [ "$ended" = "$pid" ] || ! kill -0 "$pid" 2>/dev/null
}

# Asks the watched program $1 to end: TERM, and CONT should it be stopped,
# to its process group. False when its pid is not known (yet).
ask_to_end() {
  local pid
  watch_read
  pid="${WATCH_PIDS[$1]:-}"
  [ -n "$pid" ] || return 1
  [ -n "${WATCH_ENDS[$1]:-}" ] && return 0
  kill -TERM -- "-$pid" 2>/dev/null || true
  kill -CONT -- "-$pid" 2>/dev/null || true
}

# Ends the watched program $1 for good: KILL to its process group.
make_end() {
  local pid="${WATCH_PIDS[$1]:-}"
  [ -z "$pid" ] || kill -KILL -- "-$pid" 2>/dev/null || true
}

# Ends the watched program $1 whose watch.pl is this shell's child $2, and
# waits for it: TERM first (watch.pl sends KILL five seconds later), and
# KILL from here to both should that not do within ten.
stop_watched() {
  local tag="$1" watcher="$2"
  ask_to_end "$tag" || kill -TERM "$watcher" 2>/dev/null || true
  if ! wait_within "$watcher" 10; then
    make_end "$tag"
    kill -KILL "$watcher" 2>/dev/null || true
    wait_within "$watcher" 5 || true
  fi
  wait "$watcher" 2>/dev/null || true
  watch_read
}

# Ends the watched program $1 that runs in the pipeline of this shell's
# background job $2, and waits for the job: the pipeline's other programs
# end when their input does.
stop_job() {
  local tag="$1" job="$2"
  ask_to_end "$tag" || true
  if ! wait_within "$job" 10; then
    make_end "$tag"
    wait_within "$job" 5 || true
  fi
  wait "$job" 2>/dev/null || true
  watch_read
}
