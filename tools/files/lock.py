"""The one lock of the tools: a file held by the process that writes what it
guards, for as long as it runs, naming the holder to a second tool."""

import datetime
import fcntl
import os
import re
import stat


class Busy(Exception):
    """Another tool holds a lock; holder: its process id, or None; since: when it took it,
    as written, or None."""

    def __init__(self, holder, since):
        super().__init__(holder)
        self.holder, self.since = holder, since


HOLDER = re.compile(rb"(?:pid )?([0-9]+)(?:, since ([^\n]*))?\s*")


class Lock:
    """A lock file, held by the process that writes what it guards for as long as it runs,
    holding "pid N, since DATE"; a second tool is told who. Ended with the process, even by
    SIGKILL; a lock file left then is taken over. beside(path) locks the file path."""

    def __init__(self, path):
        self.path = path
        while True:
            fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
            try:
                held = self._take(fd)
            except BaseException:
                os.close(fd)
                raise
            if held:
                self.fd = fd
                break
            os.close(fd)  # its holder removed it as it ended: a new one is made
        os.ftruncate(self.fd, 0)
        os.write(self.fd, b"pid %d, since %s\n" % (os.getpid(), datetime.datetime.now(
            datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC").encode()))

    @classmethod
    def beside(cls, path):
        """The lock of the file path: ".NAME.lock" beside it."""
        folder, name = os.path.split(os.path.abspath(path))
        return cls(os.path.join(folder, ".%s.lock" % name))

    def _take(self, fd):
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError("%s is not a regular file" % self.path)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = HOLDER.fullmatch(os.pread(fd, 200, 0))
            raise Busy(int(holder.group(1)) if holder else None,
                       holder.group(2).decode(errors="replace") if holder and holder.group(2)
                       else None) from None
        text = os.pread(fd, 200, 0)
        if text.strip() and not HOLDER.fullmatch(text):
            raise OSError("%s is not a lock of the tools'; not touched" % self.path)
        try:
            return os.stat(self.path, follow_symlinks=False).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            return False

    def close(self):
        """Lets the lock go, leaving its file (which may have moved with what it guards)."""
        os.close(self.fd)

    def release(self):
        """Removes the lock file, still holding it, so that no one takes a file on its way out."""
        try:
            os.unlink(self.path)
        except OSError:
            pass
        self.close()
