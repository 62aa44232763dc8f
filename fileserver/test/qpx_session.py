"""A session of the file server for the harness tests: one qpx_harness
process, spoken to one request line at a time as the redirector sends its
requests, its replies read back as dictionaries of their fields."""
import os
import subprocess
import sys

failures = []


def check(ok, what):
    """Records a failed check and reports it; the test goes on."""
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def finish():
    """Ends the test: status 1 when a check failed."""
    sys.exit(1 if failures else 0)


class Session:
    """One harness process: one session of the file server. env is the whole
    environment of the process; KCSPATH and DOS_LOG are added to it."""

    def __init__(self, harness, kcs, work, env, name="dos", log_mask="ffffffff"):
        self.log = os.path.join(work, name + ".log")
        env = dict(env, KCSPATH=kcs, DOS_LOG=log_mask + ":" + self.log)
        self.p = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, env=env, cwd=work)

    def call(self, line):
        """Sends one request line; the reply's fields (empty when it gave none)."""
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        fields = {}
        for word in self.p.stdout.readline().split():
            k, _, v = word.partition("=")
            fields[k] = v
        return fields

    def directive(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def close(self):
        """Ends the session as its input ends; the session's log."""
        self.p.stdin.close()
        self.p.wait()
        with open(self.log, errors="replace") as f:
            return f.read()

    def kill(self):
        """Ends the process without the session's end."""
        self.p.kill()
        self.p.wait()
        self.p.stdin.close()


class DriveSession(Session):
    """A session with one drive on a host directory, started and answering;
    its requests name that drive and one DOS process."""

    def __init__(self, harness, kcs, work, share, name, drive, dos_pid):
        super().__init__(harness, kcs, work, {}, name=name)
        self.drive, self.dos_pid = drive, dos_pid
        self.directive("!drive %d %s 0x30" % (drive, share))
        # A session that answered has attached the tables.
        check(self.call("req=DISCONNECT").get("res") == "0(SUCCESS)", name + " started")

    def on_drive(self, line):
        return self.call("drv=%d pid=%d %s" % (self.drive, self.dos_pid, line))


def esc(s):
    """Text of a request line: backslashes and NULs escaped for the harness."""
    return s.replace("\\", "\\\\").replace("\0", "\\0")
