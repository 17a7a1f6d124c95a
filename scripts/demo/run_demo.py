#!/usr/bin/env python3
"""The demo's supervisor (scripts/run-demo starts it): checks the arguments
and settings, installs what is missing (on the user's terminal), builds the
demo, and runs the roads against the stand-ins, as scripts/run-demo
describes.

Every program the demo runs after the install is a child of one Supervisor
(supervisor.py), which starts, watches and ends them.

A signal (INT, TERM, HUP) or an output that cannot be written stops the run
at the next event; the end then runs whole (report) with those signals
blocked, and the process ends by the signal (SIGPIPE for a closed output)."""
import glob
import os
import plistlib
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report  # noqa: E402
from supervisor import STOPS, Stopped, Supervisor  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
USAGE = "run-demo [--road NAME]... [--list]"


class Failed(Exception):
    """The run cannot go on (said as "run-demo: <message>")."""


def ended_words(end):
    what, _, n = (end or "").partition(" ")
    if what == "exit":
        return "exited with status " + n
    if what == "signal":
        try:
            return "was killed by signal %s (%s)" % (n, signal.Signals(int(n)).name)
        except ValueError:
            return "was killed by signal " + n
    return "ended in a way not known"


def whole_number(text, low, high):
    """text as a whole number from low to high (leading zeros allowed), or
    None."""
    if not re.fullmatch(r"[0-9]+", text or ""):
        return None
    value = int(text)
    return value if low <= value <= high else None


def road_name(path):
    return re.sub(r"^[0-9]*-", "", os.path.basename(path)[:-3], count=1)


def road_headers(path):
    """The "// key: value" lines among a road's first 40 (the first of each)."""
    headers = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f):
            if n >= 40:
                break
            m = re.match(r"// ([a-z]+):\s*(.*)", line.rstrip("\n"))
            if m:
                headers.setdefault(m.group(1), m.group(2))
    return headers


def lines(path):
    """The file's lines, without their line ends (none when it cannot be
    read)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [l.rstrip("\n") for l in f]
    except OSError:
        return []


def tail(path, n, skip=r"^$"):
    """The file's last n lines but those that match skip (empty ones)."""
    return [l for l in lines(path) if not re.match(skip, l)][-n:]


def steps_done(path):
    """After which step the app's output stops. (Only a plain file is read:
    a device such as /dev/full may never come to an end.)"""
    if not os.path.isfile(path):
        return "at a step not known"
    steps = [l.split()[1] for l in lines(path) if l.startswith("step ") and len(l.split()) > 1]
    return "after step %d %s" % (len(steps), steps[-1]) if steps else "before its first step"


class BuildProgress:
    """The build's output: each line into the log (a Sink), and ninja's
    status lines ("[done/all] ") as progress: on a terminal one updating
    line, otherwise a line every five percent and at the end. A count that
    starts again (CMake ran again) starts the marks again."""

    def __init__(self, say, tty, log):
        self.say, self.tty, self.log, self.shown = say, tty, log, False
        self.next_pct = self.last_done = self.last_all = 0

    def line(self, text):
        self.log(text)
        m = re.match(r"\[([0-9]+)/([0-9]+)\]", text)
        if not m:
            return
        done, total = int(m.group(1)), int(m.group(2))
        if done <= 0 or total <= 0:
            return
        if done < self.last_done or (done == self.last_done and total != self.last_all):
            self.next_pct = 0
        self.last_done, self.last_all = done, total
        pct = 100 * done // total
        if self.tty:
            self.say("\r   %d of %d steps (%d%%)" % (done, total, pct), end="")
            self.shown = True
        elif pct >= self.next_pct or done == total:
            self.say("   %d of %d steps (%d%%)" % (done, total, pct))
            self.next_pct = (pct // 5 + 1) * 5

    def finish(self):
        """Ends the updating line, so that what comes next starts a line of
        its own."""
        if self.shown:
            self.shown = False
            self.say("")


class RoadProgress:
    """The driver's lines of a run (scripts/demo/lib.js lists them) for a
    person; keeps the last snapshot's path."""

    def __init__(self, say, road):
        self.say, self.road, self.steps, self.last_snapshot = say, road, 0, ""

    def line(self, text):
        kind, _, rest = text.partition(" ")
        if kind in ("step", "failed") and rest:
            fields = rest.split(" ")
            name, ms = fields[0], (fields[1] if len(fields) > 1 else "")
            if kind == "step":
                self.steps += 1
                self.say("   %-8s %2d %-22s %9s ms" % (self.road, self.steps, name, ms))
            else:
                self.say("   %-8s FAILED at step %s (after %s ms)" % (self.road, name, ms))
        elif kind == "note":
            self.say("   %-8s    %s" % (self.road, rest))
        elif kind == "state":
            self.say("   %-8s last state: %s" % (self.road, rest))
        elif kind == "snapshot":
            self.last_snapshot = rest
        elif kind not in ("figure", "box"):
            self.say("   %-8s    %s" % (self.road, text))


def medians_of_figures(files):
    """The cold-start figures' medians ("figure <name> <ms>" lines), names in
    the order of the first file's (none when it has no figure)."""
    labels = {"login-page-loaded": "login page loaded (did-finish):",
              "login-page-painted": "login page's first painted snapshot:",
              "home-shown": "home screen shown:",
              "home-shown-after-tap": "home screen shown after the sign-in tap:"}
    order, values = [], {}
    for i, path in enumerate(files):
        for line in lines(path):
            if line.startswith("figure ") and len(line.split(" ", 2)) == 3:
                _, name, value = line.split(" ", 2)
                if i == 0 and name not in order:
                    order.append(name)
                values.setdefault(name, []).append((number(value), value))
    out = []
    for name in order:
        v = sorted(values[name], key=lambda p: p[0])
        k = len(v)
        m = v[(k - 1) // 2][1] if k % 2 else "%.1f" % ((v[k // 2 - 1][0] + v[k // 2][0]) / 2)
        out.append("     %-40s %9s ms" % (labels.get(name, name + ":"), m))
    return out


def number(text):
    m = re.match(r"\s*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?", text)
    return float(m.group(0)) if m else 0.0


def startup_split(files):
    """Each start-up step's median ("startup <ms> <step>" lines up to the
    login page's load), in the order of the first run."""
    order, values = [], {}
    for path in files:
        got = set()
        for line in lines(path):
            if not line.startswith("startup "):
                continue
            parts = line.split(" ", 2)
            ms, step = parts[1], (parts[2] if len(parts) > 2 else "")
            if step not in values:
                order.append(step)
                values[step] = []
            if step not in got:
                got.add(step)
                values[step].append(number(ms))
            if step.startswith("page-did-finish "):
                break
    out = ["   start-up steps, median ms from the start of main:"]
    before = None
    for step in order:
        m = statistics.median(values[step])
        # What ran before main has no place on a scale that starts there.
        if step == "before-main":
            before = m
            continue
        out.append("     %-48s %9.1f" % (step, m))
    if before is not None:
        out.append("   before main, median: %.1f ms of CPU time (loading and linking the libraries, static" % -before)
        out.append("   initialisers)")
    return out


def driver_account(path):
    """The driver's own account of a failure: from each "brenoxa: " line to
    the next "-----" line."""
    out, inside = [], False
    for line in lines(path):
        if not inside and line.startswith("brenoxa: "):
            inside = True
        if inside:
            if line.startswith("-----"):
                inside = False
            else:
                out.append(line)
    return out


class Demo:
    def __init__(self, sup, roads, settings):
        self.sup = sup
        self.roads = roads
        self.runs_setting, self.jobs, self.limit = settings
        guard = self.limit * 8
        self.guard = str(guard // 10) + ("" if guard % 10 == 0 else ".%d" % (guard % 10))
        self.build = os.environ.get("BRENOXA_DEMO_BUILD") or os.path.join(ROOT, "build", "demo")
        self.work = None
        self.keep = False
        self.named = False
        self.building = False
        self.progress = None  # the build's (BuildProgress)
        self.run_log = None  # the log of the run under way
        self.run_no = self.runs = 1
        self.next = None  # the next road's stand-ins (Standins)
        self.current = None  # the road under way's (Standins)

    # Output: the demo's lines on standard output, live; a failure to write
    # them stops the run.
    def say(self, text="", end="\n"):
        try:
            sys.stdout.write(text + end)
            sys.stdout.flush()
        except OSError as e:
            self.sup.output_failed(e)

    def err(self, text):
        try:
            sys.stderr.write(text + "\n")
            sys.stderr.flush()
        except OSError:
            pass

    def quoted(self, road, lines):
        return ["   %s    | %s" % (road, l) for l in lines]

    def run(self):
        sup = self.sup
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
        self.work = tempfile.mkdtemp(prefix="brenoxa-demo.")
        self.say("== building brenoxa, brenoxa-sim and the Yoowa app stand-in (%s)" % self.build)
        if not os.path.isfile(os.path.join(self.build, "CMakeCache.txt")):
            # -O1 rather than Release's -O3: a quarter less to compile, and the
            # demo waits on its peers and the screen more than it computes.
            log = os.path.join(self.work, "configure.log")
            with open(log, "wb") as out:
                configure = self.start_tool([
                    "cmake", "-S", ROOT, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF", "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG",
                    "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"], stdout=out, stderr=subprocess.STDOUT)
            sup.wait(lambda: configure.end is not None)
            if configure.end != "exit 0":
                with open(log, encoding="utf-8", errors="replace") as f:
                    self.err(f.read().rstrip("\n"))
                raise Failed("configure failed")
        self.build_demo()
        self.prepare_run()
        results = []
        self.next = self.prepare(self.roads[0])
        for index, road_file in enumerate(self.roads):
            following = self.roads[index + 1] if index + 1 < len(self.roads) else None
            results.append(self.road(road_file, following))
        self.say("== roads")
        for name, result, wall in results:
            self.say("   %-10s %-16s %7.1f s" % (name, result, wall))
        if self.keep:
            self.say("== logs of the roads (app, stand-ins): " + self.work)
            self.named = True
        self.say("== snapshots: " + self.snapshots)
        sup.check()
        return 1 if any(r[1] != "reached its end" for r in results) else 0

    def build_demo(self):
        sup = self.sup
        started = sup.now()
        log_path = os.path.join(self.build, "build.log")
        trouble = []
        try:
            open(log_path, "w").close()
        except OSError as e:
            trouble.append("cannot write %s: %s" % (log_path, e.strerror))
        log = Sink(log_path, trouble)
        progress = self.progress = BuildProgress(self.say, sys.stdout.isatty(), log)
        r, w = os.pipe()
        env = dict(os.environ, NINJA_STATUS="[%f/%t] ")
        self.building = True
        try:
            build = self.start_tool(["cmake", "--build", self.build, "-j%d" % self.jobs, "--target", "brenoxa",
                                     "brenoxa-sim", "brenoxa-yoowa-standin"], env=env, stdout=w,
                                    stderr=subprocess.STDOUT)
        except BaseException:
            os.close(r)
            raise
        finally:
            os.close(w)
        reader = sup.read(r, progress.line)
        sup.wait(lambda: build.end is not None and reader.done)
        log.close()
        progress.finish()
        self.building = False
        for message in dict.fromkeys(trouble):
            self.err("   the build's output is not all kept: " + message)
        if build.end != "exit 0":
            self.err("\n".join(tail(log_path, 60, skip=r"(?!)")))
            raise Failed("build failed (the whole output: %s)" % log_path)
        self.say("   built in %.0f s" % (sup.now() - started))

    def start_tool(self, argv, **how):
        """A tool of the build started, or Failed with why it cannot be."""
        try:
            return self.sup.start(argv, **how)
        except OSError as e:
            raise Failed("cannot start %s: %s" % (argv[0], e.strerror or e)) from e

    def prepare_run(self):
        try:
            with open(os.path.join(ROOT, "resources", "Settings.plist"), "rb") as f:
                settings = plistlib.load(f)
        except (OSError, plistlib.InvalidFileException, ValueError):
            settings = {}
        self.ids = {k: str(settings.get(k, "")) for k in ("YoowaAppId", "YoowaMerchantId", "HUEAppId", "HUEAppKey")}
        if not self.ids["YoowaAppId"] or not self.ids["YoowaMerchantId"]:
            raise Failed("no Yoowa app or merchant id in resources/Settings.plist")
        if not self.ids["HUEAppId"] or not self.ids["HUEAppKey"]:
            raise Failed("no HUE app id or key in resources/Settings.plist")
        # A merchant key of this run's own, for the app and both stand-ins.
        self.key = os.urandom(16).hex()
        out = os.path.join(self.build, "demo-output")
        os.makedirs(out, exist_ok=True)
        self.snapshots = tempfile.mkdtemp(prefix=time.strftime("snapshots-%Y%m%d-%H%M%S-", time.gmtime()), dir=out)
        os.chmod(self.snapshots, 0o755)
        # The stand-ins' device keys, kept across roads and runs.
        self.key_cache = os.path.join(self.build, "demo-state", "device-keys")
        os.makedirs(os.path.dirname(self.key_cache), mode=0o700, exist_ok=True)

    # A stand-in: its child, and its output read into a file of the road's
    # (what cannot be written there goes to the road's troubles; the rest is
    # read all the same: a stand-in whose output nobody reads would stop).
    def standin(self, st, argv, env, out, ready, stdin=subprocess.DEVNULL):
        r, w = os.pipe()
        try:
            child = self.sup.start(argv, env=env, stdin=stdin, stdout=w, stderr=subprocess.STDOUT)
        except BaseException:
            os.close(r)
            raise
        finally:
            os.close(w)
        sink = Sink(out, st.trouble)
        state = {"ready": False}

        def line(text):
            sink(text)
            if not state["ready"]:
                state["ready"] = ready(text)

        st.sinks.append(sink)
        return child, self.sup.read(r, line), state

    def prepare(self, road_file):
        """Makes a road's folder and starts its stand-ins (they get ready on
        their own, while the road before runs)."""
        st = Standins(road_file, os.path.join(self.work, road_name(road_file)))
        h, d = st.headers, st.dir
        try:
            os.makedirs(os.path.join(d, "device"), mode=0o700, exist_ok=True)
            os.chmod(d, 0o700)
            for f in ["sim.out"] + (["yoowa.out"] if h.get("yoowa") else []):
                open(os.path.join(d, f), "w").close()
        except OSError as e:
            st.trouble.append("%s: %s" % (e.filename, e.strerror) if e.filename else str(e))
            return st
        env = dict(os.environ, BRENOXA_YOOWA_APP_ID=self.ids["YoowaAppId"],
                   BRENOXA_YOOWA_MCH_ID=self.ids["YoowaMerchantId"], BRENOXA_YOOWA_MERCHANT_KEY=self.key,
                   BRENOXA_DEVICE_DIR=os.path.join(d, "device"), BRENOXA_HUE_APP_ID=self.ids["HUEAppId"],
                   BRENOXA_HUE_APP_KEY=self.ids["HUEAppKey"])
        try:
            self.start_standins(st, env)
        except OSError as e:
            st.start_error = "%s did not start: %s" % (os.path.basename(e.filename or "a stand-in"), e.strerror)
            self.sup.end([st.sim, st.yoowa])
            st.close_input()
        return st

    def start_standins(self, st, env):
        h, d, urls = st.headers, st.dir, st.urls

        def sim_line(text):
            for prefix in ("app-server", "yoowa-pay", "auth-service", "analytics-collector",
                           "zod-collector", "security-service"):
                if text.startswith(prefix + " "):
                    urls[prefix] = text[len(prefix) + 1:]
            return "app-server" in urls and "security-service" in urls

        st.sim, st.sim_out, st.sim_ready = self.standin(st, [
            os.path.join(self.build, "sim", "brenoxa-sim"), "--app-port", "0", "--sntp", "0",
            "--device-keys", os.path.join(d, "device-keys"), "--device-keys-cache", self.key_cache,
            "--security-key", "%s:%s" % (self.ids["HUEAppId"], self.ids["HUEAppKey"]),
            "--security-ca", os.path.join(d, "security-ca.pem"), "--journal", os.path.join(d, "journal.jsonl"),
        ] + h.get("sim", "").split(), env, os.path.join(d, "sim.out"), sim_line)
        if h.get("yoowa"):
            # It runs until its input closes; its own time-out lies past any
            # road's runs.
            r, st.yoowa_in = os.pipe()
            try:
                st.yoowa, st.yoowa_out, st.yoowa_ready = self.standin(st, [
                    os.path.join(self.build, "sim", "yoowa", "brenoxa-yoowa-standin"), "--outcome", h["yoowa"],
                    "--timeout", str(2 * self.limit + 600)],
                    dict(os.environ, BRENOXA_YOOWA_MERCHANT_KEY=self.key, BRENOXA_DEVICE_DIR=os.path.join(d, "device")),
                    os.path.join(d, "yoowa.out"), lambda t: t.startswith("ready"), stdin=r)
            finally:
                os.close(r)

    def app_run(self, st, home, snaps, log, show, prefix, extra=None):
        """Runs the app once, LIMIT seconds at most; returns how it ended
        ("exit N", "signal N", "timed out"), or None when its logs cannot be
        made (why in the road's troubles)."""
        sup = self.sup
        try:
            open(log + ".out", "w").close()
            err = open(log + ".err", "wb")
        except OSError as e:
            st.trouble.append("%s: %s" % (e.filename, e.strerror))
            return None
        self.run_log = log
        u = st.urls
        env = dict(os.environ, BRENOXA_STARTUP_TRACE="1", BRENOXA_ROAD_RUN=str(self.run_no), BRENOXA_HOME=home,
                   BRENOXA_SERVER=u.get("app-server", ""), BRENOXA_SETTING_YoowaPayURL=u.get("yoowa-pay", ""),
                   BRENOXA_SETTING_YoowaMerchantKey=self.key, BRENOXA_SETTING_HUEAppURL=u.get("auth-service", ""),
                   SSL_CERT_FILE=os.path.join(st.dir, "security-ca.pem"),
                   BRENOXA_SETTING_YWStatReportURL=u.get("analytics-collector", ""),
                   BRENOXA_SETTING_YWStatReachabilityFlags="0x40002",
                   BRENOXA_SETTING_ZodSyncURL=u.get("zod-collector", ""),
                   BRENOXA_SETTING_ZodSyncHTTPURL=u.get("zod-collector", ""),
                   BRENOXA_DEVICE_DIR=os.path.join(st.dir, "device"), **(extra or {}))
        r, w = os.pipe()
        try:
            app = sup.start([os.path.join(self.build, "app", "brenoxa"), "--drive", st.file,
                             "--timeout", self.guard, "--snapshots", snaps, "--snapshot-prefix", prefix],
                            env=env, stdout=w, stderr=err)
        except OSError as e:
            os.close(r)
            st.trouble.append("cannot start %s: %s" % (e.filename or "the app", e.strerror))
            return None
        except BaseException:
            os.close(r)
            raise
        finally:
            os.close(w)
            err.close()
        sink = Sink(log + ".out", st.trouble)
        progress = RoadProgress(self.say, st.name) if show else None

        def line(text):
            sink(text)
            if progress:
                progress.line(text)

        reader = sup.read(r, line)
        ended = sup.wait(lambda: app.end is not None and reader.done, self.limit)
        timed_out = app.end is None
        if not ended:
            sup.end([app])
        sup.drain([reader])
        sink.close()
        if progress and progress.last_snapshot:
            st.last_snapshot = progress.last_snapshot
        return "timed out" if timed_out else app.end

    def road(self, road_file, following):
        sup = self.sup
        st = self.current = self.next
        self.next = None
        name, d, h = st.name, st.dir, st.headers
        self.run_log, self.runs, self.run_no = None, 1, 1
        self.say("== road %s: %s" % (name, h.get("road", "")))
        outcome = h.get("yoowa", "")
        figure_runs = h.get("runs", "")
        self.runs = (self.runs_setting or int(figure_runs)) if figure_runs else 1
        started = sup.now()
        ok, apps_ran, not_started = not st.trouble and not st.start_error, 0, None
        run_ends = []
        if ok:
            if not sup.wait(lambda: st.sim_ready["ready"] or st.sim_out.done, 30) or not st.sim_ready["ready"]:
                not_started, ok = ("brenoxa-sim", st.sim), False
            elif outcome and (not sup.wait(lambda: st.yoowa_ready["ready"] or st.yoowa_out.done, 30)
                              or not st.yoowa_ready["ready"]):
                not_started, ok = ("the Yoowa app stand-in", st.yoowa), False
        # The next road's stand-ins start now, unless this road's runs
        # measure the cold start: then once they are over.
        if following and not figure_runs:
            self.next = self.prepare(following)
        if ok:
            u = st.urls
            self.say("   app server at %s%s" % (u["app-server"], ", Yoowa Pay at " + u.get("yoowa-pay", "")
                                              if outcome else ""))
            for run in range(1, self.runs + 1):
                self.run_no = run
                home = os.path.join(d, "home%d" % run)
                snaps, prefix = (self.snapshots, name + "-") if run == 1 else (os.path.join(d, "snap%d" % run), "")
                run_started = time.time()
                try:
                    os.makedirs(os.path.join(home, "Library"), exist_ok=True)
                    os.makedirs(snaps, exist_ok=True)
                    shutil.copytree(os.path.join(d, "device-keys", "Library", "VsecDID"),
                                    os.path.join(home, "Library", "VsecDID"), dirs_exist_ok=True)
                except (OSError, shutil.Error) as e:
                    st.trouble.append(str(e))
                    ok = False
                    break
                end = self.app_run(st, home, snaps, os.path.join(d, "run%d" % run), run == 1, prefix)
                if end is None:
                    ok = False
                    break
                apps_ran += 1
                ran, failed = os.path.join(d, "run%d" % run), False
                if end.startswith("signal") and h.get("restart") == "crash" and run == 1:
                    run_ends.append(self.journal_mark(d, "the run that crashed", run_started))
                    # The crash the road asked for: the app starts again on what it left.
                    try:
                        signame = signal.Signals(int(end.split()[1])).name
                    except ValueError:
                        signame = "SIGNAL " + end.split()[1]
                    self.say("   %-8s    the app died of %s; it starts again on the same home" % (name, signame))
                    run_started = time.time()
                    ran = os.path.join(d, "restart")
                    end = self.app_run(st, home, self.snapshots, ran, True, name + "-restart-",
                                       {"BRENOXA_ROAD_RESTART": "1"})
                    if end is None:
                        ok = False
                        break
                    run_ends.append(self.journal_mark(d, "the run started again", run_started))
                else:
                    run_ends.append(self.journal_mark(d, "run %d" % run, run_started))
                    if end == "exit 0" and h.get("restart") == "crash":
                        self.say("   %-8s    the app did not crash" % name)
                        failed = True
                if end != "exit 0" or failed:
                    ok, self.keep = False, True
                    if run != 1:
                        self.say("   %s: run %d failed" % (name, run))
                    # The driver's own account when the app ended by itself;
                    # otherwise how it ended, after which step, and its log's end.
                    why = driver_account(ran + ".err") if end.startswith("exit") else []
                    if not why:
                        if end != "exit 0":
                            self.say("   %-8s %s" % (name, self.app_end(end, ran + ".out")))
                        why = tail(ran + ".err", 15, r"^$|^startup ") or ["(the app's log is empty)"]
                    for l in self.quoted(name, why):
                        self.say(l)
                    if st.last_snapshot:
                        self.say("   %s    last snapshot: %s" % (name, st.last_snapshot))
                    break
        if following and figure_runs:
            self.next = self.prepare(following)
        had_yoowa = st.yoowa is not None
        ended_during = self.stop_standins(st)
        if st.start_error:
            self.say("   %s: %s" % (name, st.start_error))
        if not_started:
            what, child = not_started
            if child.end is not None:
                self.say("   %s: %s did not start: it %s" % (name, what, ended_words(child.end)))
            else:
                self.say("   %s: %s did not start: it did not say it was ready within 30 s" % (name, what))
            self.output_end(name, os.path.join(d, "sim.out" if child is st.sim else "yoowa.out"))
        for what, child, out in ended_during:
            if not_started and child is not_started[1]:
                continue
            self.say("   %-8s %s ended during the road: it %s" % (name, what, ended_words(child.end)))
            self.output_end(name, out)
            ok = False
        if st.trouble:
            ok = False
            self.say("   %-8s FAILED: files of the road could not be written (in %s)" % (name, d))
            for l in self.quoted(name, list(dict.fromkeys(st.trouble))):
                self.say(l)
        if outcome and had_yoowa:
            self.yoowa_received(name, outcome, os.path.join(d, "yoowa.out"))
        self.stand_in_report(name, os.path.join(d, "journal.jsonl"), run_ends)
        # (A road whose app did not run has not reached its end.)
        ok = ok and apps_ran > 0
        wall = sup.now() - started
        if not ok:
            self.keep = True
        self.current = None
        medians = medians_of_figures(sorted(glob.glob(os.path.join(d, "run*.out")))) if ok and figure_runs else []
        if medians:
            self.say("   cold start, median of %d runs (from the start of main):" % self.runs)
            for l in medians:
                self.say(l)
            for l in startup_split(sorted(glob.glob(os.path.join(d, "run*.err")))):
                self.say(l)
        sup.check()
        return name, "reached its end" if ok else "FAILED", wall

    def stop_standins(self, st):
        """Stops a road's stand-ins; returns those that had ended by
        themselves: (what, child, output file)."""
        sup = self.sup
        sup.wait(lambda: True)  # (reaps what has ended)
        ended = []
        if st.yoowa is not None:
            if st.yoowa.end is not None:
                ended.append(("the Yoowa app stand-in", st.yoowa, os.path.join(st.dir, "yoowa.out")))
            # Its input closing ends it (it lists what it received first).
            st.close_input()
            if not sup.wait(lambda: st.yoowa.end is not None, 5):
                sup.end([st.yoowa])
        if st.sim is not None:
            if st.sim.end is not None:
                ended.append(("brenoxa-sim", st.sim, os.path.join(st.dir, "sim.out")))
            sup.end([st.sim])
        sup.drain([st.sim_out, st.yoowa_out])
        for sink in st.sinks:
            sink.close()
        return ended

    def output_end(self, road, path):
        for l in self.quoted(road, tail(path, 10) or ["(its output is empty)"]):
            self.say(l)

    def app_end(self, end, out):
        after = steps_done(out)
        if end == "timed out":
            return "FAILED %s: timed out: the app still ran after %d s and was ended" % (after, self.limit)
        if end.startswith(("exit", "signal")):
            return "FAILED %s: the app %s" % (after, ended_words(end))
        return "FAILED %s: how the app ended is not known" % after

    def journal_mark(self, d, label, started):
        """A run's end: the journal's lines then (the stand-ins write a
        request down as it arrives), its start (epoch seconds), its label."""
        try:
            with open(os.path.join(d, "journal.jsonl"), "rb") as f:
                n = sum(1 for _ in f)
        except OSError:
            n = 0
        return (n, started, label)

    def yoowa_received(self, road, outcome, path):
        answers = {"success": ": the user paid, the app was told so",
                   "cancel": ": the user cancelled, nothing was paid",
                   "fail": ": the payment failed, nothing was paid",
                   "never": ", which it never answered: nothing was paid"}
        for line in lines(path):
            if not line.startswith("received "):
                continue
            fields = line.split(None, 3)
            command = fields[1] if len(fields) > 1 else ""
            if (fields[2] if len(fields) > 2 else "") != "accepted=1":
                why = fields[3] if len(fields) > 3 else "no reason given"
                self.say("   %-8s    the Yoowa app refused a %s request: %s" % (road, command, why))
                continue
            answer = answers.get(outcome, "") if command == "pay" else ""
            self.say("   %-8s    the Yoowa app took a %s request%s" % (road, command, answer))

    def stand_in_report(self, road, journal, run_ends):
        """What the analytics and crash collection stand-ins decoded."""
        if not os.path.isfile(journal) or os.path.getsize(journal) == 0:
            return
        program = os.path.join(self.build, "app", "brenoxa")
        runs = report.Runs(run_ends)

        def say(text):
            self.say("   %-8s    %s" % (road, text))

        report.analytics(say, journal, runs)
        report.crashes(say, journal, program, runs, self.output_of)

    def output_of(self, args, text):
        """report.run for the crash report's frames (addr2line, c++filt), the
        program a child of the supervisor: a stop ends it with the rest. (Its
        input is a file: it may write while we are still giving it input.)"""
        sup = self.sup
        try:
            given = tempfile.TemporaryFile()
        except OSError:
            return ""
        with given:
            r, w = os.pipe()
            try:
                given.write(text.encode())
                given.seek(0)
                child = sup.start(args, stdin=given, stdout=w, stderr=subprocess.DEVNULL)
            except BaseException as e:
                os.close(r)
                if isinstance(e, (OSError, subprocess.SubprocessError)):
                    return ""
                raise
            finally:
                os.close(w)
        out = []
        reader = sup.read(r, out.append)
        ended = sup.wait(lambda: child.end is not None and reader.done, 30)
        if not ended:
            sup.end([child])
        sup.drain([reader])
        return "\n".join(out) if ended else ""

    def finish(self, stop, status):
        """The end, whole whatever signals come: every child ended, the road
        under way named as stopped with the end of its app's log, the logs
        kept and named or removed."""
        sup = self.sup
        sup.ending = True
        signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
        for st in (self.current, self.next):
            if st is not None:
                st.close_input()
        sup.end(list(sup.children))
        sup.drain([key.data for key in list(sup.sel.get_map().values()) if key.data is not None])
        underway = self.current.name if self.current is not None else None
        if self.progress is not None:
            self.progress.finish()
        if self.building and stop is not None:
            self.err("   the build was stopped (its output: %s)" % os.path.join(self.build, "build.log"))
        if stop is not None and stop.signum not in STOPS and not underway:
            self.err("run-demo: " + stop.reason)
        if underway:
            reason = stop.reason if stop is not None else "run-demo ended with status %d" % status
            after = "before its app started"
            if self.run_log:
                after = steps_done(self.run_log + ".out")
                if self.runs > 1:
                    after = "in run %d of %d, %s" % (self.run_no, self.runs, after)
            self.err("   %-8s STOPPED %s: %s" % (underway, after, reason))
            if self.run_log:
                last = tail(self.run_log + ".err", 15, r"^$|^startup ") or ["(the app's log is empty)"]
                self.err("\n".join(self.quoted(underway, last)))
            self.keep = True
        if self.work:
            if not self.keep:
                shutil.rmtree(self.work, ignore_errors=True)
            elif not self.named:
                self.err("== logs of the roads (app, stand-ins): " + self.work)


class Sink:
    """Lines appended to a file; what cannot be written there is said in the
    list trouble (once), and the rest is dropped."""

    def __init__(self, path, trouble):
        self.path, self.trouble = path, trouble
        try:
            self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
        except OSError as e:
            self.fail(e)

    def fail(self, error):
        self.trouble.append("cannot write %s: %s" % (self.path, error.strerror))
        self.fd = None

    def __call__(self, text):
        if self.fd is not None:
            try:
                os.write(self.fd, text.encode() + b"\n")
            except OSError as e:
                self.close()
                self.fail(e)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class Standins:
    """A road's stand-ins, its folder and what could not be written there."""

    def __init__(self, road_file, d):
        self.file, self.dir, self.name = road_file, d, road_name(road_file)
        self.headers = road_headers(road_file)
        self.trouble = []
        self.urls = {}
        self.sim = self.sim_out = self.yoowa = self.yoowa_out = None
        self.sim_ready, self.yoowa_ready = {"ready": False}, {"ready": False}
        self.yoowa_in = None
        self.sinks = []
        self.start_error = None
        self.last_snapshot = ""

    def close_input(self):
        if self.yoowa_in is not None:
            os.close(self.yoowa_in)
            self.yoowa_in = None


def arguments(argv):
    """The roads to run, in order (exits at --list); Failed on a bad one."""
    roads_dir = os.path.join(ROOT, "scripts", "demo", "roads")

    def order(path):
        m = re.match(r"([0-9]+)(.*)", os.path.basename(path))
        return (int(m.group(1)), m.group(2)) if m else (float("inf"), os.path.basename(path))

    every = sorted(glob.glob(os.path.join(roads_dir, "*.js")), key=order)
    wanted = []
    i = 0
    while i < len(argv):
        if argv[i] == "--road":
            if i + 1 >= len(argv):
                raise Failed("--road needs a name")
            if argv[i + 1] in wanted:
                raise Failed("road %s named twice: each road runs once (%s)" % (argv[i + 1], USAGE))
            wanted.append(argv[i + 1])
            i += 2
        elif argv[i] == "--list":
            # (A reader that stops early ends the listing, as it would a shell's.)
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            for f in every:
                print("%-12s %s" % (road_name(f), road_headers(f).get("road", "")))
            sys.exit(0)
        else:
            raise Failed("usage: " + USAGE)
    if not wanted:
        return every
    roads = []
    for name in wanted:
        found = [f for f in every if road_name(f) == name]
        if not found:
            raise Failed("no road named %s (run-demo --list)" % name)
        roads.append(found[-1])
    return roads


def settings(roads):
    """Every setting, checked before anything starts: (runs or None, build
    jobs, limit in seconds)."""
    env = os.environ
    runs = env.get("BRENOXA_DEMO_RUNS", "")
    if runs and whole_number(runs, 1, 9999) is None:
        raise Failed('BRENOXA_DEMO_RUNS is a whole number of runs from 1 to 9999, not "%s"' % runs)
    jobs = env.get("BRENOXA_JOBS") or str(len(os.sched_getaffinity(0)))
    if whole_number(jobs, 1, 9999) is None:
        raise Failed('BRENOXA_JOBS is a whole number of build jobs from 1 to 9999, not "%s"' % jobs)
    for f in roads:
        h = road_headers(f).get("runs", "")
        if h and whole_number(h, 1, 9999) is None:
            raise Failed('road %s: its "// runs:" is a whole number from 1 to 9999, not "%s"' % (road_name(f), h))
    limit = env.get("BRENOXA_DEMO_LIMIT") or "150"
    if whole_number(limit, 1, 999999) is None:
        raise Failed('BRENOXA_DEMO_LIMIT is a whole number of seconds from 1 to 999999, not "%s"' % limit)
    return (whole_number(runs, 1, 9999) if runs else None), int(jobs), int(limit)


def install():
    """scripts/deps, which installs what is missing, in the foreground on the
    user's terminal (in this process group, with this input: sudo may ask for
    a password there). A stop (INT, TERM, HUP) never ends the install under
    way: apt-get and dpkg cut off halfway leave the system for the user to
    mend. It is said at once, the install is let finish (a terminal's signal
    reaches scripts/deps too, which then starts no further step), and the
    stop's signal is then returned, for the demo to end by it (None without
    one). A stop that comes before the install starts is returned at once,
    and nothing is installed. Failed when the install fails.

    Whether the install is under way is decided by a mark that the install
    and a stop race to make (a symbolic link, made once: whoever comes
    second finds it). The install makes it ("install") as apt-get starts, by
    the very process that then becomes apt-get, once sudo has asked for the
    password (scripts/deps); a stop makes it with its signal's name, and
    scripts/deps, finding that, asks for nothing more and starts no apt-get.
    Only a stop that finds the install's mark says that the install is let
    finish: a stop at sudo's question does not."""
    stops = []
    deps = None
    marks = None

    def stopped(signum, _):
        if not stops and deps is not None:
            name = signal.Signals(signum).name
            try:
                os.symlink(name[3:], os.path.join(marks, "mark"))
                installing = False
            except FileExistsError:
                try:
                    installing = os.readlink(os.path.join(marks, "mark")) == "install"
                except OSError:
                    installing = False
            except OSError:
                installing = False
            if installing:
                try:
                    sys.stderr.write("run-demo: stopped by %s while installing what the demo needs: the install under "
                                     "way is let finish\n" % name)
                    sys.stderr.flush()
                except OSError:
                    pass
            # scripts/deps is told, which a signal to this process alone
            # does not reach: it then starts no further step.
            try:
                deps.send_signal(signum)
            except OSError:
                pass
        stops.append(signum)

    def unblock():
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)

    before = {}
    # The stops are held while the install is decided on and started: one
    # that came before is seen as pending and nothing starts; one that comes
    # after reaches the handler once the install runs. (scripts/deps gets
    # them unblocked.)
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    try:
        for signum in STOPS:
            # (One ignored when the demo started stays so, as a shell leaves it.)
            if signal.getsignal(signum) != signal.SIG_IGN:
                before[signum] = signal.signal(signum, stopped)
        held = sorted(signal.sigpending() & set(before))
        if held:
            stops.append(held[0])
        try:
            if not held:
                try:
                    marks = tempfile.mkdtemp(prefix="run-demo.")
                except OSError as e:
                    # (Where no temporary folder is usable at all, tempfile
                    # says so, and names them, without a file name.)
                    where = "%s: " % e.filename if e.filename else ""
                    raise Failed("cannot make a folder for the install's mark: %s%s" % (where, e.strerror or e)) from e
                deps = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "deps")], preexec_fn=unblock,
                                        env=dict(os.environ, BRENOXA_DEPS_MARK=os.path.join(marks, "mark")))
        except OSError as e:
            raise Failed("cannot start scripts/deps: %s" % e.strerror) from e
        finally:
            # (A stop held meanwhile reaches its handler here.)
            unblock()
        if deps is None:
            return stops[0]
        # (A signal's handler runs, and the wait goes on.)
        status = deps.wait()
    finally:
        for signum, handler in before.items():
            signal.signal(signum, handler)
        if marks is not None:
            shutil.rmtree(marks, ignore_errors=True)
    if stops:
        return stops[0]
    if status != 0:
        raise Failed("installing what the demo needs failed")
    return None


def end_by(signum):
    """Ends this process by the signal signum (its status 128 + signum, should
    it be ignored)."""
    try:
        sys.stdout.flush()
    except OSError:
        pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    return 128 + signum


def main(argv):
    # scripts/run-demo starts this with INT, TERM and HUP blocked. Until the
    # supervisor takes them (before its first child), they end the process
    # as they would have ended the shell script: by the signal, without a
    # word (Python's KeyboardInterrupt would be a traceback).
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)
    try:
        roads = arguments(argv)
        values = settings(roads)
        stopped = install()
    except Failed as e:
        sys.stderr.write("run-demo: %s\n" % e)
        return 1
    if stopped is not None:
        return end_by(stopped)
    demo = Demo(Supervisor(), roads, values)
    stop, status = None, 1
    try:
        status = demo.run()
    except Stopped as s:
        stop = s
    except Failed as e:
        demo.err("run-demo: %s" % e)
    except OSError as e:
        # (A folder or file of the run that cannot be made, say.)
        demo.err("run-demo: %s" % (("%s: %s" % (e.strerror, e.filename)) if e.filename else (e.strerror or e)))
    finally:
        if stop is None and demo.sup.stop is not None:
            stop = demo.sup.stop
        demo.finish(stop, status)
    if stop is not None:
        return 1 if stop.signum is None else end_by(stop.signum)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
