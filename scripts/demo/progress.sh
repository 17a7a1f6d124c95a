# The readers that turn what scripts/run-demo runs into the lines a person
# watches: the build's progress and a road's steps (sourced by run-demo).
#
# Both read their input with bash's own `read`, a line at a time as it
# arrives, and write each line as soon as it is read. Not awk: mawk, Debian's
# default, reads a pipe in blocks, so the lines of a build or a road came all
# at once when it ended (its -W interactive, which reads line by line, is an
# option other awks refuse).

# The build's output on standard input (ninja's status "[done/all] " opens
# each step's line) goes whole into the file $1; the progress goes to
# standard output: on a terminal one line that updates as ninja counts,
# otherwise a line every five percent and one at the end. Where ninja's count
# starts again (it ran CMake again, then builds from the new build files:
# "[1/2]" is followed by "[1/300]"), the five-percent marks start again with
# the new count.
demo_build_progress() {
  local log="$1" line tty=0 shown=0 steps_done steps_all pct next_pct=0 log_fd
  local last_done=0 last_all=0
  local status='^\[([0-9]+)/([0-9]+)\]'
  [ -t 1 ] && tty=1
  exec {log_fd}>"$log"
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$line" >&"$log_fd"
    [[ $line =~ $status ]] || continue
    steps_done=$((10#${BASH_REMATCH[1]})) steps_all=$((10#${BASH_REMATCH[2]}))
    [ "$steps_done" -gt 0 ] && [ "$steps_all" -gt 0 ] || continue
    # A count that starts again: fewer steps done than the line before, or as
    # many of another total ("[1/2]" then "[1/300]").
    if [ "$steps_done" -lt "$last_done" ] ||
      { [ "$steps_done" = "$last_done" ] && [ "$steps_all" != "$last_all" ]; }; then
      next_pct=0
    fi
    last_done=$steps_done last_all=$steps_all
    pct=$((100 * steps_done / steps_all))
    if [ "$tty" = 1 ]; then
      printf '\r   %d of %d steps (%d%%)' "$steps_done" "$steps_all" "$pct"
      shown=1
    elif [ "$pct" -ge "$next_pct" ] || [ "$steps_done" = "$steps_all" ]; then
      printf '   %d of %d steps (%d%%)\n' "$steps_done" "$steps_all" "$pct"
      next_pct=$(((pct / 5 + 1) * 5))
    fi
  done
  exec {log_fd}>&-
  if [ "$shown" = 1 ]; then printf '\n'; fi
}

# The driver's lines of a run of road $1 (scripts/demo/lib.js lists them) on
# standard input, for a person: each step with its number and time, the
# notes, a failure and the state the app was in. The path of the last
# snapshot written goes to standard error at the end.
demo_road_progress() {
  local road="$1" line rest name ms n=0 last=""
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      "step "* | "failed "*)
        rest="${line#* }"
        name="${rest%% *}"
        ms="${rest#"$name"}"
        ms="${ms# }"
        ms="${ms%% *}"
        if [ "${line%% *}" = step ]; then
          n=$((n + 1))
          printf '   %-8s %2d %-22s %9s ms\n' "$road" "$n" "$name" "$ms"
        else
          printf '   %-8s FAILED at step %s (after %s ms)\n' "$road" "$name" "$ms"
        fi
        ;;
      "note "*) printf '   %-8s    %s\n' "$road" "${line#note }" ;;
      "state "*) printf '   %-8s last state: %s\n' "$road" "${line#state }" ;;
      "snapshot "*) last="${line#snapshot }" ;;
      "figure "* | "box "*) ;;
      *) printf '   %-8s    %s\n' "$road" "$line" ;;
    esac
  done
  if [ -n "$last" ]; then printf '%s\n' "$last" >&2; fi
}
