"""The X test harness of the configuration program.

Each test gets its own Xvfb and a fixture tree (home, VARVEXAL, STATICVEXAL, the
token database), starts the installed program or the dialog test driver with
the test hook on (ORLAMO_TEST_DUMP), reads the program's widgets from its dumps
and works it with xdotool. Nothing waits on a fixed sleep: every wait polls a
condition (a dump's contents, a process's end) with a time-out.

The paths of the built tools come from the environment that ctest sets:
ORLAMO (the program to run), DIALOG_DRIVER, WM_DELETE, HELP_BROWSER,
GUI_ARTEFACTS (where screenshots are kept), GUI_REFERENCES (reference images).
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

TIMEOUT = 20.0
POLL = 0.05
# Two clicks closer than the toolkit's multi-click time (200 ms by default)
# would be a double click, even on two different list items: clicks are paced.
CLICK_GAP = 0.5
UNPRIVILEGED = 65534
CONFIG_FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lib", "test",
                               "fixtures")
# The token database of the configuration window's tests (tokens and detail files).
WINDOW_TOKENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "tokens")
# The editor script's stand-in, copied where the program runs the editor (in the
# private tree of the isolated tests only).
EDITOR_STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "standins",
                              "fennoc", "fennoc.sh")
EDITOR = "/opt/daxholm/bin/fennoc.sh"
# The stand-ins of the programs outside the system, at the fixed paths where
# the program runs them (only in the isolated test tree), by the setting that
# names each built stand-in.
SIBLING_STANDINS = [("/usr/bin/X11/xterm", "XTERM_STANDIN"), ("/usr/bin/brevanel", "BREVANEL_STANDIN"),
                    ("/usr/bin/ilvarek", "ILVAREK_STANDIN"), ("/usr/bin/quorvant", "QUORVANT_STANDIN")]


def install_sibling_standins():
    if not os.environ.get("VEXAL_ISOLATED"):
        return
    for path, setting in SIBLING_STANDINS:
        if setting not in os.environ:
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
            os.unlink(path)
        os.symlink(os.environ[setting], path)


class Widget:
    """One line of a dump."""

    def __init__(self, line):
        f = line.rstrip("\n").split("\t")
        self.path, self.cls = f[0], f[1]
        self.x, self.y, self.width, self.height = (int(v) for v in f[2:6])
        self.managed, self.sensitive = f[6] == "1", f[7] == "1"
        self.toggle = None if f[8] == "-" else f[8] == "1"
        self.value = f[9].replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\")
        self.window = int(f[10], 16)

    @property
    def name(self):
        return self.path.rsplit(".", 1)[-1]

    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def __repr__(self):
        return "<%s %s %r>" % (self.cls, self.path, self.value)


class Dump:
    def __init__(self, text):
        lines = text.splitlines()
        self.number = int(lines[0].split()[2])
        self.widgets = [Widget(l) for l in lines[1:] if l]

    def find(self, suffix):
        """The widgets whose path is the suffix or ends with "." and the suffix."""
        return [w for w in self.widgets if w.path == suffix or w.path.endswith("." + suffix)]

    def get(self, suffix):
        found = self.find(suffix)
        if len(found) != 1:
            raise AssertionError("%d widgets named %s in dump %d" % (len(found), suffix, self.number))
        return found[0]

    def has(self, suffix):
        return bool(self.find(suffix))

    def shown(self, suffix):
        """A widget that is managed, in a shell that is viewable."""
        for w in self.find(suffix):
            shell = self.shell_of(w)
            if w.managed and shell is not None and shell.managed:
                return True
        return False

    def shell_of(self, widget):
        path = widget.path
        best = None
        for w in self.widgets:
            if (path == w.path or path.startswith(w.path + ".")) and w.cls.endswith("Shell") and (
                    best is None or len(w.path) > len(best.path)):
                best = w
        return best

    def list_items(self, suffix):
        return [w for w in self.widgets if w.cls == "ListItem" and w.path.rsplit(".", 1)[0].endswith(suffix)]


def wait_until(what, condition, timeout=TIMEOUT):
    """Polls condition() until it answers something true; fails after the time-out."""
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(POLL)


def replace_text(p, d, name, text):
    """Clears the text field of that name, types the text, and answers the
    dump that shows it."""
    field = d.get(name)
    p.clear_text(field)
    if text:
        p.type(field, text)
    return p.wait_for("%s reads %r" % (name, text), lambda d: d.get(name).value == text)


class Xserver:
    """An Xvfb of the test's own, with the display number it chose."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        end = time.monotonic() + TIMEOUT
        while not number.endswith(b"\n"):
            if time.monotonic() > end or self.proc.poll() is not None:
                raise AssertionError("Xvfb did not start")
            chunk = os.read(r, 16)
            if not chunk:
                raise AssertionError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()

    def stop(self):
        stop_process(self.proc)


def stop_process(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=TIMEOUT)


class Fixture:
    """A test tree: a home with a configuration directory, VARVEXAL, STATICVEXAL
    (with the installed CD-ROM mount stand-in), a token database, records of the stand-ins."""

    def __init__(self, name, user=None):
        self.root = tempfile.mkdtemp(prefix="orlamo-%s." % name)
        os.chmod(self.root, 0o755)
        self.user = user
        self.home = self.dir("home")
        self.configs = self.dir("home/.vexal")
        self.varvexal = self.dir("var")
        self.staticvexal = self.dir("static")
        self.dump_file = os.path.join(self.root, "dump")
        self.notes = os.path.join(self.root, "notebox.record")
        self.helps = os.path.join(self.root, "helpbrowser.record")
        self.mounts = os.path.join(self.root, "discmount.record")
        # The installed volume maker, where the volume dialog runs it.
        if os.path.exists("/opt/daxholm/bin/partmaker"):
            os.symlink("/opt/daxholm/bin/partmaker", os.path.join(self.dir("static/bin"), "partmaker"))
        self.standin_records = self.dir("records")
        os.chmod(self.standin_records, 0o777)
        install_sibling_standins()
        if "SEMBROL_STANDIN" in os.environ:
            shutil.copy(os.environ["SEMBROL_STANDIN"], os.path.join(self.staticvexal, "sembrol.sh"))
        installed_discmount = "/opt/daxholm/discmount"
        if os.path.exists(installed_discmount):
            os.symlink(installed_discmount, os.path.join(self.staticvexal, "discmount"))
        if os.path.isdir(os.path.dirname(EDITOR)) and os.environ.get("VEXAL_ISOLATED"):
            shutil.copy(EDITOR_STANDIN, EDITOR)
            os.chmod(EDITOR, 0o755)
        os.makedirs("/usr/vexal/admin", exist_ok=True)
        shutil.copy(os.path.join(CONFIG_FIXTURES, "tokens", "tokens"), "/usr/vexal/admin/tokens")
        if user is not None:
            os.chown(self.root, user, user)
            for folder, _, files in os.walk(self.home):
                os.chown(folder, user, user)
                for f in files:
                    os.chown(os.path.join(folder, f), user, user)

    def install_window_tokens(self, with_printers=True):
        """The window tests' token database in place of the library's fixture;
        without printers its printer class is empty."""
        for f in os.listdir(WINDOW_TOKENS):
            shutil.copy(os.path.join(WINDOW_TOKENS, f), "/usr/vexal/admin/")
        if not with_printers:
            with open("/usr/vexal/admin/tokens") as f:
                lines = f.read().split("\n")
            start, end = lines.index("$PRINTER"), lines.index("$COM1")
            with open("/usr/vexal/admin/tokens", "w") as f:
                f.write("\n".join(lines[:start + 1] + lines[end:]))

    def dir(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def write_config(self, name, text):
        path = os.path.join(self.configs, name)
        with open(path, "w") as f:
            f.write(text)
        if self.user is not None:
            os.chown(path, self.user, self.user)
        return path

    def add_config(self, name):
        """A configuration file: ".cfd" ones are DOS sessions, ".cfw" ones Windows sessions."""
        golden = "golden.cfw" if name.endswith(".cfw") else "golden.cfd"
        path = os.path.join(self.configs, name)
        shutil.copy(os.path.join(CONFIG_FIXTURES, "config", golden), path)
        if self.user is not None:
            os.chown(path, self.user, self.user)
        return path

    def environment(self, display):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "VARVEXAL": self.varvexal,
            "STATICVEXAL": self.staticvexal,
            "ORLAMO_TEST_DUMP": self.dump_file,
            "NOTEBOX_RECORD": self.notes,
            "HELPBROWSER_RECORD": self.helps,
            "STANDIN_RECORD": self.mounts,
            "STANDIN_RECORDS": self.standin_records,
            "LANG": "C",
        }
        if display is not None:
            env["DISPLAY"] = display
        for passed in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if passed in os.environ:
                env[passed] = os.environ[passed]
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """A running program with the test hook: dumps on demand, input by xdotool."""

    def __init__(self, session, argv, env):
        self.session = session
        self.last_dump = 0
        self.last_click = 0.0
        if os.path.exists(session.fixture.dump_file):
            os.unlink(session.fixture.dump_file)
        prefix = []
        if session.fixture.user is not None:
            prefix = ["setpriv", "--reuid=%d" % session.fixture.user, "--regid=%d" % session.fixture.user,
                      "--clear-groups", "--"]
        self.proc = subprocess.Popen(prefix + argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, cwd=session.fixture.root)
        self.output = None

    def dump(self):
        """A new dump of the program's widgets."""
        number = self.last_dump + 1

        def fresh():
            if self.proc.poll() is not None:
                self.wait_exit()
                raise AssertionError("the program ended (status %d): %s" % (self.proc.returncode,
                                                                            self.output[1][-2000:]))
            try:
                with open(self.session.fixture.dump_file) as f:
                    text = f.read()
            except FileNotFoundError:
                return None
            d = Dump(text)
            return d if d.number >= number else None

        # The hook is ready once dump 0 is there: a signal before would end the program.
        wait_until("the test hook", lambda: fresh() or os.path.exists(self.session.fixture.dump_file))
        end = time.monotonic() + TIMEOUT
        while True:
            self.proc.send_signal(signal.SIGUSR1)
            try:
                d = wait_until("dump %d" % number, fresh, timeout=1.0)
                break
            except AssertionError:
                if time.monotonic() > end:
                    raise
        self.last_dump = d.number
        return d

    def restarting(self):
        """The program is about to run itself again (same process, new dumps from 0)."""
        os.unlink(self.session.fixture.dump_file)
        self.last_dump = 0

    def wait_for(self, what, condition):
        """Dumps until condition(dump) holds; answers that dump."""
        def check():
            d = self.dump()
            return d if condition(d) else None
        return wait_until(what, check)

    def wait_shown(self, suffix):
        return self.wait_for(suffix + " shown", lambda d: d.shown(suffix))

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env={"DISPLAY": self.session.display}, check=True,
                       timeout=TIMEOUT)

    def pace_clicks(self):
        gap = self.last_click + CLICK_GAP - time.monotonic()
        if gap > 0:
            time.sleep(gap)
        self.last_click = time.monotonic()

    def move_to(self, x, y):
        """Moves the pointer and waits until it is there. xdotool's --sync would
        wait for a motion that never comes when the pointer is there already, so
        it is first moved a pixel away (a window mapped under a resting pointer
        also needs the motion to see it enter)."""
        if self.session.pointer == (x, y):
            self.xdotool("mousemove", "--sync", x + 1, y)
        self.xdotool("mousemove", "--sync", x, y)
        self.session.pointer = (x, y)

    def click(self, widget):
        self.move_to(*widget.centre())
        self.pace_clicks()
        self.xdotool("click", "1")

    def point_at(self, widget):
        """Without a window manager the keyboard follows the pointer."""
        self.move_to(*widget.centre())

    def clear_text(self, widget):
        """Selects a text field's whole line (three clicks) and deletes it."""
        self.move_to(*widget.centre())
        self.pace_clicks()
        self.xdotool("click", "--repeat", "3", "--delay", "50", "1")
        self.last_click = time.monotonic()
        self.xdotool("key", "BackSpace")

    def type(self, widget, text):
        self.point_at(widget)
        self.xdotool("type", "--delay", "20", text)

    def key(self, widget, *keys):
        self.point_at(widget)
        self.xdotool("key", *keys)

    def close_window(self, shell):
        subprocess.run([os.environ["WM_DELETE"], "%x" % shell.window], env={"DISPLAY": self.session.display},
                       check=True, timeout=TIMEOUT)

    def wait_exit(self):
        try:
            out, err = self.proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")
        self.output = (out, err)
        return self.proc.returncode

    def stdout_lines(self):
        """What the program printed so far (ends it first when it still runs)."""
        if self.output is None:
            stop_process(self.proc)
            self.output = self.proc.communicate(timeout=TIMEOUT)
        return self.output[0].splitlines()

    def stderr(self):
        if self.output is None:
            self.wait_exit()
        return self.output[1]

    def stop(self):
        if self.output is None:
            stop_process(self.proc)
            self.output = self.proc.communicate(timeout=TIMEOUT)


class Session:
    """One test: its X server, its fixture tree and the programs it started."""

    def __init__(self, name, user=None, display=True):
        self.fixture = Fixture(name, user)
        self.server = Xserver() if display else None
        self.display = self.server.display if self.server else None
        self.programs = []
        self.pointer = None  # where the pointer was last moved

    def start(self, args, program=None, env=None):
        argv = [program or os.environ["ORLAMO"]] + list(args)
        environment = self.fixture.environment(self.display)
        environment.update(env or {})
        p = Program(self, argv, environment)
        self.programs.append(p)
        return p

    def driver(self, args, env=None):
        return self.start(args, os.environ["DIALOG_DRIVER"], env)

    def screenshot(self, name, widget=None):
        """A screenshot of the screen (cut to the widget when given), kept as an artefact."""
        folder = os.environ.get("GUI_ARTEFACTS", self.fixture.root)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        subprocess.run(["import", "-window", "root", path], env={"DISPLAY": self.display}, check=True,
                       timeout=TIMEOUT)
        if widget is not None:
            subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (widget.width, widget.height, widget.x,
                                                                        widget.y), "+repage", path],
                           check=True, timeout=TIMEOUT)
        return path

    def matches_reference(self, name, widget):
        """Compares a screenshot of the widget with its reference image; with
        GUI_UPDATE_REFERENCES set the reference is written instead."""
        shot = self.screenshot(name, widget)
        reference = os.path.join(os.environ["GUI_REFERENCES"], name + ".png")
        if os.environ.get("GUI_UPDATE_REFERENCES"):
            shutil.copy(shot, reference)
            return True, "reference written"
        if not os.path.exists(reference):
            return False, "no reference image " + reference
        diff = os.path.join(os.path.dirname(shot), name + ".diff.png")
        r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "5%", reference, shot, diff],
                           capture_output=True, text=True, timeout=TIMEOUT)
        return r.returncode == 0, "%s pixels differ (%s)" % (r.stderr.strip(), diff)

    def records(self, path):
        """Argument vectors recorded by a stand-in (NUL after each argument, a
        newline after each vector)."""
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        return [line.decode().split("\0") for line in data.split(b"\0\n") if line]

    def standin_records(self, name):
        """The vectors a stand-in of a program outside the system recorded."""
        return self.records(os.path.join(self.fixture.standin_records, name + ".record"))

    def notes(self):
        """The messages the notebox stand-in recorded, as argument lists."""
        return self.records(self.fixture.notes)

    def close(self):
        for p in self.programs:
            p.stop()
        if self.server:
            self.server.stop()
        self.fixture.remove()

