#!/usr/bin/env python3
"""What the stand-ins decoded during each road, for scripts/run-demo (whose
supervisor, scripts/demo/run_demo.py, calls analytics() and crashes(); it
gives crashes() a `run` of its own, so that the programs that name the app's
frames are its children like every other process of the demo).

Run as a program, each line on standard input is
"<road>\t<journal>\t<program>[\t<lines> <start> <label>]..." (the road's
name, the stand-ins' journal, the app program whose symbols name the app's
frames, and for each run of the app, in order, the number of journal lines
when it ended, its start in epoch seconds and its label); for each it prints
the analytics stand-in's and the crash collection stand-in's findings, then a
line "--end--", and flushes, so that run-demo shows them under the road.

When the road ran the app more than once, each finding opens with the run
that sent it, and an event or launch record that an earlier run recorded
(and left for a later one to send) says so."""
import json
import os
import re
import signal
import subprocess
import sys

KINDS = {1: "cold start", 2: "hot start", 4: "user change"}
# A frame line is "<n> <image> <address> <symbol + offset>", or, where the
# reporter found no symbol, "<n> <image> <address> <base> + <offset>": the
# app's own frames are then named from the build's symbols, as a collection
# server does with the symbols of a release.
FRAME = re.compile(r"^(\d+)\s+(\S+)\s+(0x[0-9a-fA-F]+)\s+(.*)$")
BASE = re.compile(r"^(0x[0-9a-fA-F]+) \+ \d+$")


# The reason of a signal's crash record is its signal code (si_code): by
# name where the reporter knew one, else as a number.
CODES = {
    "0": "SI_USER: sent with kill()",
    "-1": "SI_QUEUE: sent with sigqueue()",
    "-6": "SI_TKILL: sent by a thread of the process with tgkill(), as the reporter's test crash does",
    "128": "SI_KERNEL: sent by the kernel",
    "SEGV_MAPERR": "an address with nothing mapped at it",
    "SEGV_ACCERR": "an address the process may not access so",
    "BUS_ADRALN": "a misaligned address",
    "BUS_ADRERR": "an address with no memory behind it",
    "FPE_INTDIV": "an integer divided by zero",
    "ILL_ILLOPC": "an illegal instruction",
    "TRAP_BRKPT": "a breakpoint",
}
# How wide a frame's line may be; a longer name is cut with an ellipsis.
WIDTH = 150


def reason(text):
    text = text.replace("\n", " ")
    meaning = CODES.get(text.strip())
    if meaning:
        return "signal code %s (%s)" % (text.strip(), meaning)
    return text if len(text) <= 160 else text[:159] + "\u2026"


SYMBOLS_NOTE = " (from the build's symbols)"


def elided(text, inner):
    """`text` with what lies inside each outermost pair of `inner` brackets
    ("<>" or "()") written as an ellipsis; empty pairs and "(anonymous
    namespace)" stay as they are."""
    opening, closing = inner
    out, depth, inside = [], 0, ""
    for c in text:
        if c == opening:
            depth += 1
            if depth == 1:
                inside = ""
                continue
        elif c == closing and depth > 0:
            depth -= 1
            if depth == 0:
                # "(anonymous namespace)" is a name, not a parameter list.
                kept = inside if not inside or inside == "anonymous namespace" else "\u2026"
                out.append(opening + kept + closing)
                continue
        if depth == 0:
            out.append(c)
        else:
            inside += c
    if depth > 0:  # unbalanced: left as it was
        return text
    return "".join(out)


def shortened(frame, width=WIDTH):
    """A frame's line within `width`: template arguments, then parameter
    lists written as an ellipsis while it is too long, then cut with one."""
    note = SYMBOLS_NOTE if frame.endswith(SYMBOLS_NOTE) else ""
    name = frame[:len(frame) - len(note)]
    for inner in ("", "<>", "()"):
        if inner:
            name = elided(name, inner)
        if len(name) + len(note) <= width:
            return name + note
    return name[:max(width - len(note) - 1, 20)] + "\u2026" + note


def run(args, text):
    """What args writes on its standard output given text as its input; ""
    when it cannot run or takes over 30 s."""
    try:
        # (In a session of its own, as every process of the demo: a Ctrl-C
        # is the demo's to handle.)
        return subprocess.run(args, input=text, capture_output=True, text=True, timeout=30,
                              start_new_session=True).stdout
    except (OSError, subprocess.SubprocessError):
        return ""


def entries(path, peer):
    """The bodies of the requests `peer` received, each with its line's index
    in the journal."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for index, line in enumerate(f):
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if entry.get("peer") == peer:
                    yield index, entry.get("body", "")
    except OSError:
        return


class Runs:
    """The runs of the app on a road: which one sent the request on a
    journal line, and which one was under way at a time."""

    def __init__(self, ends):
        self.ends = ends  # (journal lines at its end, start in seconds, label)

    def sender(self, index):
        """What opens a finding from the journal line `index`: the run that
        was under way when it was written, or nothing when the road ran the
        app once."""
        if len(self.ends) < 2:
            return ""
        return self.ends[self._sent_by(index)][2] + ": "

    def _sent_by(self, index):
        """The run that sent journal line `index`: the first run to end after
        it was written (a line written after the last run ended belongs to
        that run)."""
        for i, (lines, _, _) in enumerate(self.ends):
            if index < lines:
                return i
        return len(self.ends) - 1

    def recorded(self, index, seconds, whole_seconds=False):
        """" from <run>" when what the run on journal line `index` sent was
        recorded at `seconds` (epoch) by an earlier run, else "". A run sends
        nothing a later one recorded. A time in whole seconds is taken to lie
        in the run that was under way at the end of that second (a run that
        started during it)."""
        if len(self.ends) < 2 or seconds is None:
            return ""
        sent_by = self._sent_by(index)
        by = 0
        for i, (_, start, _) in enumerate(self.ends[:sent_by + 1]):
            if (int(start) if whole_seconds else start) <= seconds:
                by = i
        return "" if by == sent_by else " from " + self.ends[by][2]


def seconds(value, scale=1):
    try:
        return float(value) / scale
    except (TypeError, ValueError):
        return None


def analytics(say, path, runs):
    """The number of events and their "et" values, one line per request (by
    the run that recorded them, when that is another than the sender)."""
    requests = list(entries(path, "analytics-collector"))
    if not requests:
        say("the analytics stand-in received nothing")
    for index, body in requests:
        try:
            events = json.loads(body)
        except ValueError:
            say(runs.sender(index) + "the analytics stand-in refused a request: %s" % body[:120])
            continue
        groups = []  # [recorded by, [et, ...]] in the order of the events
        for e in events:
            by = runs.recorded(index, seconds(e.get("ts")), whole_seconds=True)
            if not groups or groups[-1][0] != by:
                groups.append([by, []])
            groups[-1][1].append(str(e.get("et")))
        kinds = "; ".join("et " + ", ".join(ets) + by for by, ets in groups)
        say(runs.sender(index) + "the analytics stand-in decoded %d event%s (%s)" %
            (len(events), "" if len(events) == 1 else "s", kinds))


def named(frames, program, run=run):
    """The frames, the app's own named from the build's symbols through
    run(args, text) (as run above)."""
    out = []
    for frame in frames:
        m = FRAME.match(frame.strip())
        if not m:
            out.append(frame.strip())
            continue
        index, image, address, rest = m.groups()
        base = BASE.match(rest)
        if base and image == program.rsplit("/", 1)[-1]:
            offset = int(address, 16) - int(base.group(1), 16) - (0 if index == "0" else 1)
            name = run(["addr2line", "-f", "-C", "-e", program, hex(offset)], "").split("\n")[0]
            rest = name + SYMBOLS_NOTE if name and name != "??" else rest
        elif rest.startswith("_Z"):
            symbol, _, tail = rest.partition(" ")
            rest = (run(["c++filt"], symbol).strip() or symbol) + (" " + tail if tail else "")
        out.append("%-3s %-24s %s" % (index, image, rest))
    return out


def crashes(say, path, program, runs, run=run):
    """The launch records of each upload, and each crash record with its
    signal or name, the crashing thread's first frames and the scene tag
    (the frames named through run, as in named)."""
    for index, body in entries(path, "zod-collector"):
        try:
            request = json.loads(body)
        except ValueError:
            continue
        if not request.get("accepted"):
            say(runs.sender(index) + "the crash collector refused a request: %s" % request.get("reason", "")[:160])
            continue
        if request.get("cmd") == 640:
            launches = request.get("launches", [])
            names = []
            for l in launches:
                name = KINDS.get(l.get("startType"), "start type %s" % l.get("startType"))
                if l.get("startType") == 4:
                    name += " to " + (l.get("userid") or "(none)")
                names.append(name + runs.recorded(index, seconds(l.get("startTime"), 1000)))
            say(runs.sender(index) + "the crash collector decoded %d launch record%s (%s)" %
                (len(launches), "" if len(launches) == 1 else "s", ", ".join(names)))
        elif request.get("cmd") == 630:
            for r in request.get("records", []):
                scene = r.get("valueMap", {}).get("C01")
                thread = r.get("threadName", "")
                say(runs.sender(index) + "the crash collector decoded a crash record: type %s, %s%s on thread %s%s" % (
                    r.get("crashType"), r.get("exceptionType"),
                    " at " + r["excepitonAddress"] if r.get("excepitonAddress") else "",
                    thread if thread.isdigit() else '"%s"' % thread,
                    ", scene tag " + scene if scene else ", no scene tag"))
                if r.get("causedBy"):
                    say("  reason: %s" % reason(r["causedBy"]))
                frames = [f for f in r.get("callStack", "").split("\n") if f.strip()]
                for frame in named(frames[:6], program, run):
                    say("  " + shortened(frame))
                if len(frames) > 6:
                    say("  ... %d frames in all" % len(frames))


def main():
    # A Ctrl-C ends it quietly, as the default action does.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    for line in sys.stdin:
        parts = line.rstrip("\n").split("\t")
        if len(parts) >= 3 and os.path.isfile(parts[1]) and os.path.getsize(parts[1]) > 0:
            road, journal, program = parts[:3]
            ends = []
            for end in parts[3:]:
                fields = end.split(" ", 2)
                # (The shell writes its times with the locale's decimal mark.)
                start = seconds(fields[1].replace(",", ".")) if len(fields) == 3 else None
                if fields[0].isdigit() and start is not None:
                    ends.append((int(fields[0]), start, fields[2]))

            def say(text, road=road):
                print("   %-8s    %s" % (road, text))

            runs = Runs(ends)
            analytics(say, journal, runs)
            crashes(say, journal, program, runs)
        print("--end--", flush=True)


if __name__ == "__main__":
    main()
