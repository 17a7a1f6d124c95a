"""The demo's processes (scripts/demo/run_demo.py uses it): every program the
demo runs once its install is over (that runs on the user's terminal) is a
child of one Supervisor, started in a session of its own
(start); only the supervisor decides when one ends (end). It signals a
child's process group only while it has not reaped the child, so the id is
still that child's (a zombie keeps it). Children are reaped when SIGCHLD
wakes the event loop (wait), which also reads their output, a line as it
comes; limits are on the monotonic clock, less the time the demo was paused
by Ctrl-Z. Should the supervisor die without its end (SIGKILL), its children
die with it (PR_SET_PDEATHSIG).

Each child's session has a sentinel: a process of its own group there, which
holds a pipe only the supervisor writes (the child's life pipe). It is no
child of the program it watches (it is handed to init as it starts), so a
program that waits for all its children before it ends (cmake) does not wait
for it. It stops and continues the whole session when the supervisor says so
on that pipe (Ctrl-Z and fg: processes in groups of their own there too, such
as ninja's jobs), and once the pipe closes (the child reaped, or the
supervisor gone) it kills what is left there.

A signal (INT, TERM, HUP) or an output that cannot be written stops the run
at the next event (Stopped)."""
import ctypes
import errno
import os
import selectors
import signal
import subprocess
import sys
import time

STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# What the supervisor says to a sentinel on the life pipe: stop the session,
# continue it.
STOP_SESSION, CONTINUE_SESSION = b"s", b"c"
# The sentinel of a child's session: its input is the child's life pipe. It
# stops (SIGSTOP) or continues (SIGCONT) every other process of the session
# when told; at its end of file it kills them all, those in groups of their
# own too (ninja starts each job in one), and again until none is left. A
# process is signalled through a pidfd taken before its session is read, so a
# pid used again meanwhile is never hit; a stop is sent again until every one
# has stopped (a process forked meanwhile too). Its output is the child's
# ready pipe: closing it (once the interpreter is up) lets the child go on to
# its exec, so that the sentinel's start-up does not run alongside the
# child's own (an app's measured cold start).
SENTINEL = """
import os, signal, sys
os.dup2(2, 1)
me, session = os.getpid(), os.getsid(0)


def each(signum, skip=()):
    hit = 0
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == me:
            continue
        try:
            fd = os.pidfd_open(int(name))
        except OSError:
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                fields = stat.read().rpartition(")")[2].split()
            if int(fields[3]) == session and fields[0] not in skip:
                signal.pidfd_send_signal(fd, signum)
                hit += 1
        except (OSError, ValueError, IndexError):
            pass
        finally:
            os.close(fd)
    return hit


while True:
    orders = os.read(0, 512)
    if not orders:
        break
    for order in orders:
        if order == ord("s"):
            for _ in range(50):
                if not each(signal.SIGSTOP, skip=("T", "t", "Z", "X")):
                    break
        elif order == ord("c"):
            each(signal.SIGCONT)
for _ in range(50):
    if not each(signal.SIGKILL, skip=("Z", "X")):
        break
"""


class Stopped(Exception):
    """A signal or a closed output stopped the run."""

    def __init__(self, signum, reason):
        super().__init__(reason)
        self.signum, self.reason = signum, reason


class Child:
    def __init__(self, proc, life):
        self.proc, self.pid, self.life = proc, proc.pid, life
        self.end = None  # "exit N" or "signal N" once reaped


class Lines:
    """A pipe read a line at a time: on_line(text) for each; done at its end
    of file."""

    def __init__(self, fd, on_line):
        self.fd, self.on_line, self.rest, self.done = fd, on_line, b"", False

    def take(self, data):
        if not data:
            self.done = True
            if self.rest:
                self.on_line(self.rest.decode("utf-8", "replace"))
            return
        *lines, self.rest = (self.rest + data).split(b"\n")
        for line in lines:
            self.on_line(line.decode("utf-8", "replace"))


class Supervisor:
    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.children = []  # not yet reaped
        self.stop = None
        self.ending = False
        self.paused = 0.0
        self.libc = ctypes.CDLL(None, use_errno=True)
        wake_r, wake_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        self.wake = wake_r
        self.sel.register(wake_r, selectors.EVENT_READ, None)
        signal.set_wakeup_fd(wake_w, warn_on_full_buffer=False)
        signal.signal(signal.SIGCHLD, lambda *_: None)
        for signum in STOPS:
            # (One ignored when the demo started stays so, as a shell leaves it.)
            if signal.getsignal(signum) != signal.SIG_IGN:
                signal.signal(signum, self._on_stop)
        signal.signal(signal.SIGTSTP, self._on_tstp)

    def now(self):
        return time.monotonic() - self.paused

    def _on_stop(self, signum, _):
        if self.stop is None and not self.ending:
            self.stop = Stopped(signum, "run-demo was stopped by " + signal.Signals(signum).name)

    def _on_tstp(self, *_):
        # Ctrl-Z pauses the whole demo: each child's session (its group at
        # once, the rest by its sentinel), then this process; `fg` continues
        # this process, then them.
        stopped = time.monotonic()
        for child in list(self.children):
            self.signal(child, signal.SIGSTOP)
            self._tell_sentinel(child, STOP_SESSION)
        os.kill(os.getpid(), signal.SIGSTOP)
        self.paused += time.monotonic() - stopped
        for child in list(self.children):
            self._tell_sentinel(child, CONTINUE_SESSION)
            self.signal(child, signal.SIGCONT)

    @staticmethod
    def _tell_sentinel(child, order):
        try:
            os.write(child.life, order)
        except OSError:
            pass  # (no sentinel: the child runs without one)

    def output_failed(self, error):
        if self.stop is None and not self.ending:
            closed = isinstance(error, BrokenPipeError)
            self.stop = Stopped(signal.SIGPIPE if closed else None,
                                "output closed" if closed else "output failed: " + error.strerror)
        # (What is printed after it goes nowhere, and Python's flush at exit
        # finds nothing to say.)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)

    def check(self):
        if self.stop is not None and not self.ending:
            raise self.stop

    def start(self, argv, env=None, stdin=subprocess.DEVNULL, stdout=None, stderr=None):
        """Starts argv in a session of its own, a child of this process."""
        self.check()
        life_r, life_w = os.pipe()
        parent = os.getpid()

        def setup():
            self.libc.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
            if os.getppid() != parent:
                os._exit(127)
            # (Ctrl-Z is the supervisor's to handle, and held while a child
            # starts: the program has it as a program started by a shell.)
            signal.signal(signal.SIGTSTP, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTSTP])
            ready_r, ready_w = os.pipe()
            # The sentinel is forked by a process that ends at once, so that
            # it is no child of the program (one that waits for all its
            # children before it ends would wait for it).
            between = os.fork()
            if between == 0:
                try:
                    if os.fork() == 0:
                        # A group of its own in the child's session: a KILL
                        # to the child's group leaves it to end what is left.
                        os.setpgid(0, 0)
                        os.dup2(life_r, 0)
                        os.dup2(ready_w, 1)
                        null = os.open(os.devnull, os.O_WRONLY)
                        os.dup2(null, 2)
                        os.closerange(3, 65536)
                        for signum in STOPS:
                            signal.signal(signum, signal.SIG_IGN)
                        os.execv(sys.executable, [sys.executable, "-I", "-c", SENTINEL])
                finally:
                    os._exit(127)
            os.waitpid(between, 0)
            # The child waits for its sentinel to be up (or gone: should it
            # fail to start, the child runs without one rather than not at all).
            os.close(ready_w)
            os.read(ready_r, 1)
            os.close(ready_r)

        # Ctrl-Z's handler waits until the child is one of self.children, so
        # that it stops it too (a child's start takes its sentinel's).
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTSTP])
        try:
            try:
                proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout, stderr=stderr,
                                        start_new_session=True, preexec_fn=setup)
            except subprocess.SubprocessError as e:
                # A failure inside setup, such as its fork: told as the failure
                # to start that it is, as an exec's is.
                os.close(life_w)
                raise OSError(errno.EAGAIN, "its start failed (%s)" % e, argv[0]) from e
            except BaseException:
                os.close(life_w)
                raise
            finally:
                os.close(life_r)
            child = Child(proc, life_w)
            self.children.append(child)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTSTP])
        # (A stop that came meanwhile is seen at the next wait, once the
        # caller reads the child's output: what it wrote is kept.)
        return child

    def read(self, fd, on_line):
        """Reads the pipe fd (this process's end, closed at its end of file)
        a line at a time."""
        os.set_blocking(fd, False)
        lines = Lines(fd, on_line)
        self.sel.register(fd, selectors.EVENT_READ, lines)
        return lines

    def _reap(self):
        # (Ctrl-Z's handler signals the children's groups: it must not run
        # between a child's reaping and its noting.)
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTSTP])
        try:
            for child in list(self.children):
                try:
                    pid, status = os.waitpid(child.pid, os.WNOHANG)
                except ChildProcessError:
                    pid, status = child.pid, 127 << 8
                if pid == 0:
                    continue
                child.end = ("signal %d" % os.WTERMSIG(status) if os.WIFSIGNALED(status)
                             else "exit %d" % os.waitstatus_to_exitcode(status))
                child.proc.returncode = os.waitstatus_to_exitcode(status)
                self.children.remove(child)
                # Its sentinel kills what it left in its session.
                os.close(child.life)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTSTP])

    def wait(self, until, limit=None):
        """Handles events until until() holds (True) or limit seconds pass
        (False). A stop raises Stopped, unless the demo is ending."""
        deadline = None if limit is None else self.now() + limit
        while True:
            self._reap()
            self.check()
            if until():
                return True
            timeout = None if deadline is None else deadline - self.now()
            if timeout is not None and timeout <= 0:
                return False
            for key, _ in self.sel.select(timeout):
                if key.data is None:
                    try:
                        while os.read(self.wake, 512):
                            pass
                    except BlockingIOError:
                        pass
                    continue
                try:
                    data = os.read(key.fd, 65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.sel.unregister(key.fd)
                    os.close(key.fd)
                key.data.take(data)

    def signal(self, child, signum):
        if child.end is None:
            try:
                os.killpg(child.pid, signum)
            except (ProcessLookupError, PermissionError):
                pass

    def end(self, children, grace=5):
        """Ends the children given (their groups) all at once: TERM, KILL
        after grace seconds."""
        children = [c for c in children if c is not None]
        for child in children:
            self.signal(child, signal.SIGTERM)
            self.signal(child, signal.SIGCONT)

        def over():
            return all(c.end is not None for c in children)

        if not self.wait(over, grace):
            for child in children:
                self.signal(child, signal.SIGKILL)
            self.wait(over, grace)

    def drain(self, readers, limit=5):
        """Waits for the pipes' ends (their writers have ended); what still
        holds one open after limit seconds is no longer read."""
        readers = [r for r in readers if r is not None]
        self.wait(lambda: all(r.done for r in readers), limit)
        for r in readers:
            if not r.done:
                self.sel.unregister(r.fd)
                os.close(r.fd)
                r.done = True
