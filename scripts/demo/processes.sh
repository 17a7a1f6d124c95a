# How scripts/run-demo starts, waits for and ends the programs of a road
# (sourced by run-demo, which sets ROOT).
#
# Each program it starts for longer than a moment (the build, brenoxa-sim,
# the Yoowa app stand-in, each run of the app) runs under watch.pl, in a
# session of its own: ending its process group ends it and whatever it
# started, whatever state it is in. watch.pl says on the watch pipe the
# program's pid and how it ended, an exit status or a signal.
#
# Each watch.pl, and each reader of a watched program's output, runs in a
# process group of its own (start_job), so that a Ctrl-C or a closing
# terminal reaches run-demo alone, which then ends everything in order: TERM
# to each watch.pl's group, whose id it knows from the moment it starts it
# (before watch.pl has said its program's pid); that ends the program, even
# one still starting, and then watch.pl. The readers end when their input
# does, with the programs that write into it, so that the logs hold all
# that was written. (A reader in run-demo's group, which a Ctrl-C reaches
# too, could die of it before its first line had set signals aside.)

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

# Takes in a line of the watch pipe: WATCH_PIDS[tag] (the program's pid,
# which is its process group's id) and WATCH_ENDS[tag] ("exit <status>" or
# "signal <number>").
watch_line() {
  local tag what value
  case "$1" in
    "watch "*)
      read -r _ tag what value <<<"$1"
      if [ "$what" = pid ]; then WATCH_PIDS[$tag]="$value"; else WATCH_ENDS[$tag]="$what $value"; fi
      ;;
  esac
}
# Takes in what the watch pipe holds.
watch_read() {
  local line
  while read -r -t 0 -u "$WATCH_CH" && IFS= read -r -t 5 -u "$WATCH_CH" line; do
    watch_line "$line"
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

# Runs "$2..." (a program, or a function that sets up its own redirections
# and execs one) in the background, in a process group of its own whose id
# is the job's pid, and sets the variable named $1 to that pid. (bash makes
# the group from both sides of the fork: once this returns, a signal to the
# group reaches whatever the job has started.) The job's standard input is
# the terminal's, as job control leaves it: the functions give theirs.
# While it runs, START_BEFORE is the last background job before it ("none"
# for none): a trap that runs between the job's start and the setting of $1
# finds the job's pid in $! (new_job).
START_BEFORE=""
start_job() {
  local -n job_pid="$1"
  shift
  START_BEFORE="${!:-none}"
  set -m
  "$@" &
  job_pid=$!
  set +m
  START_BEFORE=""
}
# The pid of a job that start_job has started but not yet noted, if any.
new_job() {
  [ -n "$START_BEFORE" ] && [ "${!:-none}" != "$START_BEFORE" ] && printf '%s\n' "$!"
}

# Makes an anonymous pipe, its ends in PIPE_R and PIPE_W (fds of this
# shell), as the watch pipe is made: nothing on disk, and the reader sees
# its end once the writers given PIPE_W have all ended. close_pipe closes
# this shell's ends once the writer and the reader have theirs.
PIPE_R="" PIPE_W=""
new_pipe() {
  local both
  exec {both}<> <(:)
  exec {PIPE_R}</dev/fd/"$both" {PIPE_W}>/dev/fd/"$both" {both}<&-
}
close_pipe() {
  exec {PIPE_R}<&- {PIPE_W}>&-
  PIPE_R="" PIPE_W=""
}

# Starts "$3..." (a function or program) as a reader of a watched program's
# output, its standard input from fd $2, as a job of start_job whose pid
# goes into the variable named $1. It holds no other end of the stand-ins'
# inputs or of the pipe under way, and does not end by a signal: only by
# the end of its input (or by KILL, from end_readers). Where a terminal
# stops the writes of a background group to it ("tostop"), SIGTTOU, which
# would do that, is ignored, so that the reader's lines show.
start_reader() {
  local var="$1" from="$2"
  shift 2
  start_job "$var" read_from "$from" "$@"
}
read_from() {
  local from="$1"
  shift
  trap '' INT TERM HUP TTOU
  set +e
  exec <&"$from" 6>&- 7>&-
  [ -z "$PIPE_W" ] || exec {PIPE_W}>&-
  "$@"
}

# Whether process $1 runs (a zombie does not), with the shell's own means.
alive() {
  local line
  { IFS= read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  line="${line##*) }"
  [ "${line%% *}" != Z ]
}
# A pipe nobody writes into: reading it with a time-out is a pause that
# needs no process and that a signal cuts short.
exec {IDLE_CH}<> <(:)
# Waits until none of the processes $2... (children of this shell) runs, $1
# seconds at most: true when none does. It looks every fifth of a second,
# and takes in the watch pipe meanwhile. (Not bash's `wait -n` with a
# timer: in the EXIT trap reached from a TERM or HUP trap, bash 5.2's missed
# a job that had already ended, and waited out its timer. Nor a read of the
# watch pipe with so short a time-out: one that ran out within a line would
# lose the report.)
await_end() {
  local end pid=""
  end=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
  shift
  while :; do
    watch_read
    for pid; do alive "$pid" && break; pid=""; done
    [ -n "$pid" ] || return 0
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$end" ] || return 1
    read -r -t 0.2 -u "$IDLE_CH" _ || true
  done
}

# Ends the watched programs whose tags and watch.pl jobs (this shell's
# children, each started by start_job) are the pairs "TAG PID..." given, all
# at once, and waits for them: TERM to each job's group, which watch.pl
# passes on to its program's group, and KILL five seconds later; should a
# job still be there after ten, KILL from here to its program's group and to
# the job's.
stop_watched() {
  local tags=() pids=() i
  while [ $# -ge 2 ]; do tags+=("$1") pids+=("$2"); shift 2; done
  [ ${#pids[@]} -gt 0 ] || return 0
  for i in "${pids[@]}"; do
    kill -TERM -- "-$i" 2>/dev/null || true
    kill -CONT -- "-$i" 2>/dev/null || true
  done
  if ! await_end 10 "${pids[@]}"; then
    watch_read
    for i in "${tags[@]}"; do
      [ -z "${WATCH_PIDS[$i]:-}" ] || kill -KILL -- "-${WATCH_PIDS[$i]}" 2>/dev/null || true
    done
    for i in "${pids[@]}"; do kill -KILL -- "-$i" 2>/dev/null || true; done
    await_end 5 "${pids[@]}" || true
  fi
  for i in "${pids[@]}"; do wait "$i" 2>/dev/null || true; done
  watch_read
}

# Waits for the readers of the watched programs' output (jobs of
# start_reader, the pids $@) to end with their input, five seconds at most,
# then ends them.
end_readers() {
  local pid
  if ! await_end 5 "$@"; then
    for pid; do kill -KILL -- "-$pid" 2>/dev/null || true; done
    await_end 5 "$@" || true
  fi
  for pid; do wait "$pid" 2>/dev/null || true; done
}
