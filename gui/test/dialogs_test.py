"""The standard dialogs through the test driver, under Xvfb."""
import os

MESSAGE = "message_shell.message"


def test_messages_are_shown_one_per_ok_in_order(session):
    p = session.driver(["message", "one", "two", "three"])
    for text in ("one", "two", "three"):
        d = p.wait_for(text, lambda d: d.shown(MESSAGE) and d.get(MESSAGE + ".Message").value == text)
        p.click(d.get(MESSAGE + ".OK"))
    p.wait_for("no message", lambda d: not d.shown(MESSAGE))
    assert p.proc.poll() is None


def test_fatal_exit_flag_ends_on_ok_with_1_despite_queued_messages(session):
    p = session.driver(["--fatal", "message", "first", "second"])
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == "first"
    p.click(d.get(MESSAGE + ".OK"))
    assert p.wait_exit() == 1


def test_closing_the_message_window_hides_it(session):
    p = session.driver(["message", "one"])
    d = p.wait_shown(MESSAGE)
    p.close_window(d.get("message_shell"))
    p.wait_for("message gone", lambda d: not d.shown(MESSAGE))


def test_saveas_ok_follows_the_text_and_asks_before_replacing(session):
    session.fixture.add_config("a.cfd")
    p = session.driver(["saveas"])
    d = p.wait_shown("saveas_shell.saveas")
    assert not d.get("saveas.OK").sensitive
    text = d.get("saveas.Text")
    p.type(text, "ab")
    d = p.wait_for("OK sensitive", lambda d: d.get("saveas.OK").sensitive and d.get("saveas.Text").value == "ab")
    p.key(text, "BackSpace")
    d = p.wait_for("one character", lambda d: d.get("saveas.Text").value == "a")
    assert d.get("saveas.OK").sensitive
    p.key(text, "BackSpace")
    d = p.wait_for("empty", lambda d: d.get("saveas.Text").value == "")
    assert not d.get("saveas.OK").sensitive
    p.type(text, "a")
    d = p.wait_for("OK sensitive again", lambda d: d.get("saveas.OK").sensitive)
    p.click(d.get("saveas.OK"))
    d = p.wait_shown("question_shell.question")
    assert d.get("question_shell.question.Message").value == \
        'Configuration "a" already exists.\nDo you want to replace it?'
    p.click(d.get("question_shell.question.OK"))
    p.wait_for("question gone", lambda d: not d.shown("question_shell.question"))
    assert p.stdout_lines() == ["save a"]


def test_saveas_new_name_saves_at_once(session):
    p = session.driver(["saveas"])
    d = p.wait_shown("saveas_shell.saveas")
    p.type(d.get("saveas.Text"), "fresh")
    d = p.wait_for("typed", lambda d: d.get("saveas.Text").value == "fresh")
    p.click(d.get("saveas.OK"))
    p.wait_for("no question", lambda d: not d.has("question_shell"))
    assert p.stdout_lines() == ["save fresh"]


def browser_with(session, *args):
    p = session.driver(["browser"] + list(args))
    return p, p.wait_shown("browser_shell.browser")


def choose(p, d, box, path):
    """Types the path into a file selection box's selection text and presses OK."""
    text = d.get(box + ".Text")
    p.clear_text(text)
    p.type(text, path)
    d = p.wait_for("typed " + path, lambda d: d.get(box + ".Text").value == path)
    p.click(d.get(box + ".OK"))


def test_browser_refuses_a_directory_and_stays_open(session):
    folder = session.fixture.dir("files/sub")
    p, d = browser_with(session, os.path.dirname(folder))
    choose(p, d, "browser", folder)
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == "Selected file is a directory, cannot open for editing."
    assert d.shown("browser_shell.browser")
    p.click(d.get(MESSAGE + ".OK"))
    p.wait_for("error gone", lambda d: not d.shown(MESSAGE) and d.shown("browser_shell.browser"))
    assert p.stdout_lines() == []


def test_browser_takes_a_fifo_without_hanging(session):
    folder = session.fixture.dir("files")
    fifo = os.path.join(folder, "pipe")
    os.mkfifo(fifo)
    p, d = browser_with(session, folder)
    choose(p, d, "browser", fifo)
    p.wait_for("browser hidden", lambda d: not d.shown("browser_shell.browser"))
    assert p.stdout_lines() == ["chosen " + fifo]


def test_browser_cancel(session):
    p, d = browser_with(session, session.fixture.root)
    p.click(d.get("browser.Cancel"))
    p.wait_for("browser hidden", lambda d: not d.shown("browser_shell.browser"))
    assert p.stdout_lines() == ["cancelled"]


def test_dirbrowser_refuses_a_file_and_takes_a_directory(session):
    folder = session.fixture.dir("tree/inner")
    afile = os.path.join(folder, "file.txt")
    open(afile, "w").close()
    p = session.driver(["dirbrowser", os.path.dirname(folder)])
    d = p.wait_shown("dirbrowser_shell.dirbrowser")
    assert not d.shown("dirbrowserSelBox.ItemsList")
    choose(p, d, "dirbrowserSelBox", afile)
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == "Specified selection is not a directory."
    p.click(d.get(MESSAGE + ".OK"))
    d = p.wait_for("error gone", lambda d: not d.shown(MESSAGE) and d.shown("dirbrowser_shell.dirbrowser"))
    choose(p, d, "dirbrowserSelBox", folder)
    p.wait_for("dirbrowser hidden", lambda d: not d.shown("dirbrowser_shell.dirbrowser"))
    assert p.stdout_lines() == ["chosen " + folder]


def test_mount_failure_after_the_retry_shows_the_message(session):
    mount = ["discmount", "-d", "/dev/cdrom", "-m", "/mnt/cd", "-c"]
    unmount = ["discmount", "-d", "/dev/cdrom", "-u"]
    p = session.driver(["mountcd", "/dev/cdrom", "/mnt/cd", "The CD cannot be mounted."],
                       env={"DISCMOUNT_STATUS": "1 0 1"})
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == "The CD cannot be mounted."
    assert session.records(session.fixture.mounts) == [mount, unmount, mount]
    assert p.stdout_lines() == ["mounted 0"]


def test_mount_success_shows_nothing(session):
    p = session.driver(["mountcd", "/dev/cdrom", "/mnt/cd", "The CD cannot be mounted."],
                       env={"DISCMOUNT_STATUS": "0"})
    p.wait_for("mounted", lambda d: os.path.exists(session.fixture.mounts))
    assert not p.dump().shown(MESSAGE)
    assert p.stdout_lines() == ["mounted 1"]
