"""The processes of a tool and of the programs it starts: the signals that end
the tool, children that die with it, and the processes of a program's session,
found, timed and ended through /proc."""

import ctypes
import os
import signal
import time

ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
PR_SET_PDEATHSIG = 1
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


class signals_held:
    """A block in which the ending signals wait, so that what it writes is never cut in half."""

    def __enter__(self):
        signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)

    def __exit__(self, *_):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, ENDING_SIGNALS)


def die_with_parent():
    """For preexec_fn: the child is killed when the tool that started it dies, even by SIGKILL."""
    parent = os.getppid()
    if _LIBC is not None:
        _LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # the parent died before the signal was set
        os._exit(1)


def _stat(pid):
    """The fields of /proc/pid/stat after the command's name, or None."""
    try:
        # Bytes: a command's name may be any bytes, not always UTF-8.
        with open("/proc/%d/stat" % pid, "rb") as file:
            return file.read().rsplit(b")", 1)[1].decode("ascii").split()
    except (OSError, IndexError):
        return None


def session_members(session, living=False):
    """The process ids of the processes of a session: those that have exited and wait to be
    reaped too, unless living."""
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat(int(entry))
            if (fields and len(fields) > 3 and fields[3] == str(session)
                    and not (living and fields[0] == "Z")):
                members.append(int(entry))
    return members


def _own_seconds(pid, fields):
    """A process's own processor time: its scheduler's nanoseconds where they can be read."""
    try:
        with open("/proc/%d/schedstat" % pid) as file:
            return int(file.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def session_processor_seconds(session):
    """The processor time that every process of a session has used so far, those it has
    waited for included, in seconds; None where none can be read. A program started through a
    wrapper (a shell script, say) is timed as itself, not as the wrapper."""
    total, found = 0.0, False
    for pid in session_members(session):
        fields = _stat(pid)
        if not fields or len(fields) < 15:
            continue
        try:
            total += _own_seconds(pid, fields) + (int(fields[13]) + int(fields[14])) / CLOCK_TICKS
        except ValueError:
            continue
        found = True
    return total if found else None


def own_delay_seconds():
    """The seconds this thread has run or waited to run, by the scheduler's own count; None
    where it cannot be read. Between two readings, it bounds how late the thread could have
    noticed something that happened in between: it was not blocked then."""
    try:
        with open("/proc/thread-self/schedstat") as file:
            ran, waited = file.read().split()[:2]
        return (int(ran) + int(waited)) / 1e9
    except (OSError, ValueError):
        return None


def _alive(pid):
    fields = _stat(pid)
    return fields is not None and fields[0] != "Z"


def end_processes(pids, grace=GRACE):
    """SIGTERM to each, SIGKILL to what is left after grace seconds."""
    for signum in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, signum)
            except (ProcessLookupError, PermissionError):
                pass
        deadline = time.monotonic() + grace
        while any(_alive(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.02)


def end_session(session, spared=()):
    """Ends whatever still runs in a session but the processes spared; how many it ended."""
    left = [pid for pid in session_members(session, living=True) if pid not in spared]
    if left:
        end_processes(left)
    return len(left)
