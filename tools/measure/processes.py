"""The processes of a tool and of the programs it starts: the signals that end
the tool, children that die with it, and the processes of a program's session,
found, timed and ended through /proc."""

import ctypes
import os
import signal
import subprocess
import threading
import time

from printable import shown

ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
CLOCK_TICKS = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100
GRACE = 2.0  # seconds a stopped process has to end before it is killed
try:
    _LIBC = ctypes.CDLL(None, use_errno=True)
except OSError:  # not Linux: no parent-death signal
    _LIBC = None


class Interrupted(Exception):
    """The tool got a signal that ends it (SIGINT, SIGTERM, SIGHUP). run: the run it cut short."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum
        self.run = None


def _interrupt(signum, _frame):
    # Once: a second signal must not cut short the stopping of a program.
    ignore_signals()
    raise Interrupted(signum)


def catch_signals():
    for signum in ENDING_SIGNALS:
        signal.signal(signum, _interrupt)


def ignore_signals():
    for signum in ENDING_SIGNALS:
        signal.signal(signum, signal.SIG_IGN)


def hold_signals():
    """The ending signals wait from now on, until release_signals."""
    signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)


def release_signals():
    signal.pthread_sigmask(signal.SIG_UNBLOCK, ENDING_SIGNALS)


class signals_held:
    """A block in which the ending signals wait, so that what it writes is never cut in half."""

    def __enter__(self):
        hold_signals()

    def __exit__(self, *_):
        release_signals()


def die_with_parent():
    """For preexec_fn: the child is killed when the tool that started it dies, even by SIGKILL.
    It starts with the ending signals let through, whatever the tool held while starting it."""
    release_signals()
    parent = os.getppid()
    if _LIBC is not None:
        _LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # the parent died before the signal was set
        os._exit(1)


class Process:
    """One process as /proc/PID/stat shows it. Its name is bytes: up to 15 of any kind,
    parentheses and spaces included, so the fields are read after the last ")"."""

    def __init__(self, pid, name, fields):
        self.pid, self.name, self.fields = pid, name, fields
        self.state = fields[0]
        self.parent, self.session = int(fields[1]), int(fields[3])

    def words(self):
        """Its name in text, with any byte that is not UTF-8 or is a control shown as an escape."""
        return shown(self.name)

    def seconds(self):
        """Its own processor time and that of the children it has waited for."""
        waited = (int(self.fields[13]) + int(self.fields[14])) / CLOCK_TICKS  # cutime, cstime
        try:
            with open("/proc/%d/schedstat" % self.pid, "rb") as file:
                return int(file.read().split()[0]) / 1e9 + waited
        except (OSError, ValueError, IndexError):
            return (int(self.fields[11]) + int(self.fields[12])) / CLOCK_TICKS + waited


def read_process(pid):
    """The process pid, or None where it has gone or cannot be read."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as file:
            data = file.read()
    except OSError:  # it ended between the listing and the reading
        return None
    head, found, rest = data.rpartition(b")")
    fields = rest.split()
    if not found or len(fields) < 15:
        return None
    try:
        return Process(pid, head.partition(b"(")[2], fields)
    except ValueError:
        return None


def all_processes():
    """Every process that can be read now, by pid."""
    table = {}
    for entry in os.listdir(b"/proc"):
        if entry.isdigit():
            process = read_process(int(entry))
            if process:
                table[process.pid] = process
    return table


def session_members(session, living=False):
    """The process ids of the processes of a session: those that have exited and wait to be
    reaped too, unless living."""
    return [pid for pid, process in all_processes().items()
            if process.session == session and not (living and process.state == b"Z")]


def become_subreaper():
    """Orphans of the tool's descendants become its children rather than init's: a program
    that leaves its session by a double fork stays in reach."""
    if _LIBC is not None:
        _LIBC.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


class Family:
    """The processes of one program's run: its session, its descendants wherever they went,
    and the orphans among them that the tool adopted as their subreaper. Made before the
    program starts, so that the tool's own children then are no part of it."""

    def __init__(self):
        become_subreaper()
        self.tool = os.getpid()
        self.before = {pid for pid, process in all_processes().items()
                       if process.parent == self.tool}
        self.root = None

    def members(self, living=False):
        """The run's processes by pid, those that have exited and wait to be reaped too,
        unless living."""
        table = all_processes()
        children = {}
        for process in table.values():
            children.setdefault(process.parent, []).append(process.pid)
        waiting = [pid for pid, process in table.items()
                   if pid == self.root or process.session == self.root
                   or (process.parent == self.tool and pid not in self.before)]
        found = set()
        while waiting:
            pid = waiting.pop()
            if pid not in found:
                found.add(pid)
                waiting.extend(children.get(pid, ()))
        return {pid: table[pid] for pid in found
                if not (living and table[pid].state == b"Z")}

    def processor_seconds(self):
        """The processor time that every process of the run has used so far, those it has
        waited for included, in seconds; None where none can be read. A program started
        through a wrapper (a shell script, say) is timed as itself, not as the wrapper."""
        total, found = 0.0, False
        for process in self.members().values():
            try:
                total += process.seconds()
            except ValueError:
                continue
            found = True
        return total if found else None

    def end(self):
        """Ends whatever of the run still runs but the program itself, and reaps the orphans
        that the tool adopted; what it ended, each as "name (pid N, 0.60 s of processor
        time)", what it had cost by then, out of its session said so."""
        left = [process for pid, process in sorted(self.members(living=True).items())
                if pid != self.root]
        costs = {process.pid: _cost(process) for process in left}
        if left:
            end_processes([process.pid for process in left])
        for pid, process in self.members().items():
            if process.parent == self.tool and pid != self.root:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
        return ["%s (pid %d%s%s)" % (process.words(), process.pid,
                                     "" if process.session == self.root else ", out of its session",
                                     costs[process.pid]) for process in left]


def _cost(process):
    """", 0.60 s of processor time": what a process has cost so far, or "" where unknown."""
    try:
        return ", %.2f s of processor time" % process.seconds()
    except ValueError:
        return ""


def alive(pid):
    """Whether process pid runs: a zombie, which only waits to be reaped, does not."""
    process = read_process(pid)
    return process is not None and process.state != b"Z"


def own_delay_seconds():
    """The seconds this thread has run or waited to run, by the scheduler's own count; None
    where it cannot be read. Between two readings, it bounds how late the thread could have
    noticed something that happened in between: it was not blocked then."""
    try:
        with open("/proc/thread-self/schedstat", "rb") as file:
            ran, waited = file.read().split()[:2]
        return (int(ran) + int(waited)) / 1e9
    except (OSError, ValueError):
        return None


def end_processes(pids, grace=GRACE):
    """SIGTERM to each, SIGKILL to what is left after grace seconds."""
    for signum in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, signum)
            except (ProcessLookupError, PermissionError):
                pass
        deadline = time.monotonic() + grace
        while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.02)


def end_session(session, spared=()):
    """Ends whatever still runs in a session but the processes spared; how many it ended."""
    left = [pid for pid in session_members(session, living=True) if pid not in spared]
    if left:
        end_processes(left)
    return len(left)


class Children:
    """The children that a tool's threads start, each in a session of its own, so that when the
    tool stops early every one is ended, with whatever it started."""

    def __init__(self):
        self.running, self.lock, self.stopped = set(), threading.Lock(), False

    def run(self, command, timeout=None, **options):
        """subprocess.run's return code; none is started once the children are ended. Past
        timeout seconds the command is ended, with all it started, and TimeoutExpired raised."""
        with self.lock:
            if self.stopped:
                raise RuntimeError("stopped before %s" % command[0])
            process = subprocess.Popen(command, start_new_session=True, **options)
            self.running.add(process)
        try:
            try:
                return process.wait(timeout)
            except subprocess.TimeoutExpired:
                end_session(process.pid)
                process.wait()
                raise
        finally:
            with self.lock:
                self.running.discard(process)

    def end_all(self):
        with self.lock:
            self.stopped = True
            running = list(self.running)
        for process in running:
            end_session(process.pid)
