"""The Load Windows CD dialog under Xvfb: the CD-ROM method with the setup
directory search, the directory method, and what each case hands to the
stand-ins of the mount helper, the search script and the terminal."""
import glob
import os
import signal

from admin_test import end_terminal
from xharness import wait_until

DIALOG = "loadWinCDdialog_shell.loadWinCDdialog"
MESSAGE = "message_shell.message"
LOADER = ["Loading Windows CD", "-title", "Loading Windows CD", "-fn", "fixed", "-geometry", "72x20", "-bg", "cyan",
          "-fg", "black", "-sb", "-e", "/usr/bin/brevanel", "gui"]


def start(session, lines="", env=None, args=("-d",)):
    """orlamo -d with the search script writing the lines."""
    found = os.path.join(session.fixture.root, "found")
    with open(found, "w") as f:
        f.write(lines)
    environment = {"SEMBROL_LINES": found}
    environment.update(env or {})
    p = session.start(list(args), env=environment)
    return p, p.wait_shown(DIALOG)


def offered(d, entry):
    return [w for w in d.find(entry) if w.managed and d.shell_of(w).managed]


def choose(p, d, menu, entry):
    """Opens the option menu and activates the entry."""
    p.click(d.get(DIALOG + "." + menu + ".OptionButton") if d.has(DIALOG + "." + menu) else
            [w for w in d.find(menu + ".OptionButton")][0])
    d = p.wait_for(entry + " offered", lambda d: offered(d, entry))
    p.click(offered(d, entry)[0])
    return p.wait_for(entry + " chosen", lambda d: not offered(d, entry))


def other_device(p, d, device):
    d = choose(p, d, "devMenu", "Other...")
    d = p.wait_shown("cdOtherForm")
    if device:
        p.type(d.get("cdOtherText"), device)
        d = p.wait_for("device typed", lambda d: d.get("cdOtherText").value == device)
    return d


def install(p, d):
    p.click(d.get(DIALOG + ".OK"))


def left_behind(session):
    return (glob.glob(os.path.join(session.fixture.varvexal, "cd-search.*")) +
            glob.glob(os.path.join(session.fixture.configs, "cd-search.*")) +
            glob.glob(os.path.join(session.fixture.configs, "findoutput.*")))


def mounts(session):
    return session.records(session.fixture.mounts)


def test_one_setup_directory_mounts_searches_and_starts_the_loader(session):
    p, d = start(session, "/win95\n")
    assert d.get(DIALOG + ".OK").value == "  Install  " and d.get(DIALOG + ".Cancel").value == "Exit"
    assert d.get("methodDev").toggle and not d.shown("dirForm") and not d.shown("setupPathForm")
    assert not d.shown("cdOtherForm")
    ok, why = session.matches_reference("loadwincd_device", d.get("loadWinCDdialog_shell"))
    assert ok, why
    d = other_device(p, d, "/dev/fake0")
    install(p, d)
    wait_until("the loader's terminal", lambda: session.standin_records("xterm"))
    m = mounts(session)
    assert len(m) == 2, m
    directory = m[0][4]
    assert m[0][1:] == ["-d", "/dev/fake0", "-m", directory, "-c"]
    assert directory.startswith(session.fixture.varvexal + "/cd-search."), directory
    assert m[1][1:] == ["-d", "/dev/fake0", "-m", directory, "-u", "-c"]
    search = session.standin_records("sembrol")
    assert len(search) == 1 and search[0][1] == directory and search[0][3] == "yes", search
    assert search[0][0] == os.path.join(session.fixture.staticvexal, "sembrol.sh")
    assert search[0][2].startswith(session.fixture.configs + "/findoutput."), search
    assert session.standin_records("xterm") == [LOADER + ["cddevice", "/dev/fake0", "subdir", "/win95"]]
    assert not left_behind(session)
    d = p.dump()
    assert not d.get(DIALOG).sensitive, "insensitive while the loader runs"
    end_terminal(p)
    assert p.wait_exit() == 0, "opened at start: the loader's end ends the program"


def test_three_setup_directories_offer_the_subdirectory_menu(session):
    p, d = start(session, "/a\n/b\n/c\n")
    d = other_device(p, d, "/dev/fake0")
    install(p, d)
    d = p.wait_shown("setupPathForm")
    d = p.wait_for("sensitive again", lambda d: d.get(DIALOG).sensitive)
    entries = [w.value for w in d.widgets if w.path.rsplit(".", 1)[0].endswith(".setupPathPane")]
    assert entries == ["Search for install subdirectory", "/a", "/b", "/c"], entries
    assert not session.standin_records("xterm")
    assert not left_behind(session)
    # The search entry searches again.
    d = choose(p, d, "setupPathMenu", "setupPathAutoSearch")
    install(p, d)
    wait_until("a second search", lambda: len(session.standin_records("sembrol")) == 2)
    d = p.wait_for("sensitive again", lambda d: d.get(DIALOG).sensitive and d.shown("setupPathForm"))
    d = choose(p, d, "setupPathMenu", "/b")
    install(p, d)
    wait_until("the loader's terminal", lambda: session.standin_records("xterm"))
    assert session.standin_records("xterm") == [LOADER + ["cddevice", "/dev/fake0", "subdir", "/b"]]
    assert len(session.standin_records("sembrol")) == 2, "no new search"
    end_terminal(p)
    assert p.wait_exit() == 0


def test_an_empty_other_device_starts_nothing(session):
    p, d = start(session, "/win95\n")
    d = other_device(p, d, "")
    install(p, d)
    d = p.dump()
    d = p.wait_for("still usable", lambda d: d.get(DIALOG).sensitive and d.shown(DIALOG))
    assert not mounts(session) and not session.standin_records("sembrol") and not session.standin_records("xterm")


def test_the_directory_method_passes_the_directory_without_leading_blanks(session):
    p, d = start(session)
    p.click(d.get("methodDir"))
    d = p.wait_shown("dirForm")
    assert not d.shown("devForm")
    ok, why = session.matches_reference("loadwincd_directory", d.get("loadWinCDdialog_shell"))
    assert ok, why
    p.type(d.get("configOtherText"), "  /src/win")
    p.wait_for("directory typed", lambda d: d.get("configOtherText").value == "  /src/win")
    install(p, d)
    wait_until("the loader's terminal", lambda: session.standin_records("xterm"))
    assert session.standin_records("xterm") == [LOADER + ["fromdir", "/src/win"]]
    assert not mounts(session)
    end_terminal(p)
    assert p.wait_exit() == 0


def test_a_mount_failure_shows_its_message_and_searches_nothing(session):
    p, d = start(session, "/win95\n", env={"DISCMOUNT_STATUS": "1 1"})
    d = other_device(p, d, "/dev/fake0")
    install(p, d)
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == "Could not mount CDROM device - Make sure CD is in drive"
    assert not session.standin_records("sembrol") and not session.standin_records("xterm")
    assert not left_behind(session)
    assert not d.has("busy_popup") or not d.shown("busy")


def test_an_over_long_output_line_is_skipped_not_split(session):
    p, d = start(session, "/" + "x" * 99 + "\n/win98\n")
    d = other_device(p, d, "/dev/fake0")
    install(p, d)
    wait_until("the loader's terminal", lambda: session.standin_records("xterm"))
    assert session.standin_records("xterm") == [LOADER + ["cddevice", "/dev/fake0", "subdir", "/win98"]]
    assert not left_behind(session)


def test_install_question_yes_opens_the_dialog(session):
    p = session.start(["-a", "dos"])
    d = p.wait_shown("question_shell.question")
    p.click(d.get("question_shell.question.OK"))
    p.wait_shown(DIALOG)


def test_exit_ends_the_program_with_0(session):
    p, d = start(session)
    p.click(d.get(DIALOG + ".Cancel"))
    assert p.wait_exit() == 0
