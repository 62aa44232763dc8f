"""The administration menus, the DOS image dialog and the personal Windows
setup, under Xvfb, as root and as an unprivileged user."""
import os
import signal

from xharness import wait_until

ADMIN = "System-Wide Daxholm Administration"
WINDOWS = "Personal Windows Setup"
MENU = "admindialog_shell.admindialog"
PERSONAL = "peradmdialog_shell.peradmdialog"
MESSAGE = "message_shell.message"


def choose(p, d, entry):
    """Selects the chooser's entry and presses OK."""
    item = [i for i in d.list_items("configList") if i.value == entry][0]
    p.click(item)
    d = p.wait_for(entry + " selected", lambda d: d.get("configModifyButton").sensitive)
    p.click(d.get("configModifyButton"))


def open_menu(session, entry=ADMIN, env=None):
    os.symlink("/opt/daxholm/localedata", os.path.join(session.fixture.staticvexal, "localedata"))
    p = session.start([], env=env)
    d = p.wait_shown("config_shell.config")
    choose(p, d, entry)
    shell = MENU if entry == ADMIN else PERSONAL
    return p, p.wait_shown(shell)


def children(pid):
    """The process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def end_terminal(p):
    """Ends the terminal stand-in that the program started."""
    child = wait_until("the terminal", lambda: children(p.proc.pid))
    for pid in child:
        os.kill(pid, signal.SIGTERM)


def test_admin_menu_entries_close_and_reopen(session):
    p, d = open_menu(session)
    labels = {b: d.get(MENU + ".rowColumn1." + b) for b in
              ("devices", "startup", "locale", "installDOS", "createImage")}
    assert [w.value for w in labels.values()] == [
        "View/Create/Modify Device Definitions", "View/Create/Modify Startup files", "View/Modify Locale settings",
        "Install DOS", "Create DOS Images"]
    assert all(w.sensitive for w in labels.values())
    assert not d.shown("config_shell.config")
    ok, why = session.matches_reference("admindialog", d.get("admindialog_shell"))
    assert ok, why
    first_window = d.get("admindialog_shell").window

    p.click(d.get(MENU + ".OK"))
    d = p.wait_shown("config_shell.config")
    assert not d.shown(MENU)
    choose(p, d, ADMIN)
    d = p.wait_shown(MENU)
    assert d.get("admindialog_shell").window == first_window, "the same dialog, not a new one"
    assert len(d.find("admindialog_shell")) == 1


def test_admin_entries_open_their_dialogs_over_the_menu(session):
    p, d = open_menu(session)
    for button, shell, close in [("startup", "startupdialog_shell", "OK"),
                                 ("locale", "localedialog_shell", "Cancel"),
                                 ("installDOS", "loadWinCDdialog_shell", None),
                                 ("createImage", "imagedialog_shell", "Cancel")]:
        p.click(d.get(MENU + ".rowColumn1." + button))
        d = p.wait_shown(MENU + "." + shell)
        if close is None:
            break  # the loader dialog's Exit ends the program
        box = shell[:-len("_shell")]
        p.click(d.get(MENU + "." + shell + "." + box + "." + close))
        d = p.wait_for(shell + " hidden", lambda d: not d.shown(MENU + "." + shell))


def test_create_images_needs_root(unprivileged_session):
    session = unprivileged_session
    p, d = open_menu(session)
    p.click(d.get(MENU + ".rowColumn1.createImage"))
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == "You must be root to perform this operation."
    assert not d.has("imagedialog_shell")
    p.click(d.get(MESSAGE + ".OK"))
    # The other entries open their dialogs, which apply their own rules.
    d = p.wait_for("box gone", lambda d: not d.shown(MESSAGE))
    p.click(d.get(MENU + ".rowColumn1.startup"))
    d = p.wait_shown(MENU + ".startupdialog_shell")
    p.click(d.get("startupdialog_shell.startupdialog.OK"))
    d = p.wait_for("startup files hidden", lambda d: not d.shown("startupdialog_shell"))
    p.click(d.get(MENU + ".rowColumn1.locale"))
    d = p.wait_shown(MENU + ".localedialog_shell")
    p.click(d.get("localedialog_shell.localedialog.Cancel"))
    d = p.wait_for("locale hidden", lambda d: not d.shown("localedialog_shell"))
    p.click(d.get(MENU + ".rowColumn1.installDOS"))
    p.wait_shown(MENU + ".loadWinCDdialog_shell")


def test_create_images_runs_the_maker_with_the_menu_insensitive(session):
    p, d = open_menu(session)
    p.click(d.get(MENU + ".rowColumn1.createImage"))
    d = p.wait_shown("imagedialog_shell.imagedialog")
    box = "imagedialog_shell.imagedialog"
    assert [d.get(box + "." + b).value for b in ("OK", "Cancel", "Help")] == ["Create", "Cancel", "Help"]
    p.click(d.get(box + ".OK"))
    wait_until("the terminal", lambda: session.standin_records("xterm"))
    assert session.standin_records("xterm") == [["ilvarek", "-e", "/usr/bin/ilvarek"]]
    d = p.wait_for("menu insensitive", lambda d: not d.get(MENU).sensitive)
    assert not d.shown(box)
    end_terminal(p)
    p.wait_for("menu sensitive again", lambda d: d.get(MENU).sensitive)


def test_create_while_another_command_runs_shows_the_error(session):
    p = session.driver(["busy_admin"])
    d = p.wait_shown(MENU)
    p.click(d.get(MENU + ".rowColumn1.createImage"))
    d = p.wait_shown("imagedialog_shell.imagedialog")
    p.click(d.get("imagedialog_shell.imagedialog.OK"))
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value.strip(), "the system error text"
    assert d.get(MENU).sensitive
    assert not session.standin_records("xterm")


def personal_win(session):
    session.fixture.add_config("win.cfw")
    return os.path.join(session.fixture.home, "winc", "WINDOWS")


def test_personal_setup_when_windows_is_installed(session):
    directory = personal_win(session)
    p, d = open_menu(session, WINDOWS, env={"QUORVANT_STATUS_CHECKWIN": "1"})
    ok, why = session.matches_reference("peradmdialog", d.get("peradmdialog_shell"))
    assert ok, why
    p.click(d.get(PERSONAL + ".rowColumn1.instwin_button"))
    d = p.wait_shown(MESSAGE)
    text = d.get(MESSAGE + ".Message").value
    assert text.startswith("Windows has already been installed!"), text
    assert text.endswith("windows is installed:\n" + directory + "\n"), text
    assert session.standin_records("quorvant") == [["checkwin", "checkwin", "silent"]]
    assert not session.standin_records("xterm")


def test_personal_setup_without_the_installation_files(session):
    personal_win(session)
    p, d = open_menu(session, WINDOWS, env={"QUORVANT_STATUS_CHECKWIN": "0", "QUORVANT_STATUS_CHECKCABS": "0"})
    p.click(d.get(PERSONAL + ".rowColumn1.instwin_button"))
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value.startswith("The Windows installation files are not loaded.")
    assert session.standin_records("quorvant") == [["checkwin", "checkwin", "silent"],
                                                   ["checkcabs", "checkcabs", "silent"]]
    assert not session.standin_records("xterm")
    p.click(d.get(MESSAGE + ".OK"))
    d = p.wait_shown(PERSONAL)
    p.click(d.get(PERSONAL + ".OK"))
    p.wait_shown("config_shell.config")


def test_personal_setup_replaces_the_program_by_the_installer(session):
    personal_win(session)
    p, d = open_menu(session, WINDOWS, env={"QUORVANT_STATUS_CHECKCABS": "1"})
    pid = p.proc.pid
    p.click(d.get(PERSONAL + ".rowColumn1.instwin_button"))
    wait_until("the installer's terminal", lambda: session.standin_records("xterm"))
    assert session.standin_records("xterm") == [[
        "Installing Windows", "-title", "Installing Windows", "-fn", "fixed", "-geometry", "72x24", "-bg", "cyan",
        "-fg", "black", "-sb", "-e", "/usr/bin/quorvant", "gui"]]
    assert p.proc.pid == pid and p.proc.poll() is None
    assert os.readlink("/proc/%d/exe" % pid) == os.environ["XTERM_STANDIN"], "the same process runs the terminal"
