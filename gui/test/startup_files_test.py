"""Editing the DOS startup files through the test driver, under Xvfb: the paths
of each kind, who may edit or create them, the edit child with the editor's
stand-in and the installed converter, the write-back and its failures."""
import glob
import os
import stat
import subprocess

import pytest
from xharness import UNPRIVILEGED, wait_until

QUESTION = "question_shell.question"
MESSAGE = "message_shell.message"
MARKER = b"REM edited\r\n"


def startup_tree(session, personal_dir=True):
    """The system-wide AUTOEXEC.BAT (read-only for others), no CONFIG.SYS, and a
    configuration whose personal drive C is HOME/dosc."""
    f = session.fixture
    dosroot = f.dir("var/dosroot")
    system_auto = os.path.join(dosroot, "autoexec.bat")
    with open(system_auto, "wb") as out:
        out.write(b"ECHO OFF\r\n")
    os.chmod(system_auto, 0o644)
    f.add_config("dos.cfd")
    personal = os.path.join(f.home, "dosc")
    if personal_dir:
        os.makedirs(personal)
    else:
        open(personal, "w").close()
    if f.user is not None:
        os.chown(personal, f.user, f.user)
    return dosroot, personal


def editor_env(session, **extra):
    env = {"FENNOC_RECORD": os.path.join(session.fixture.root, "fennoc.record")}
    env.update(extra)
    return env


def editor_calls(session):
    try:
        with open(os.path.join(session.fixture.root, "fennoc.record")) as f:
            return [l.split() for l in f.read().splitlines()]
    except FileNotFoundError:
        return []


def copies(session):
    return glob.glob(os.path.join(session.fixture.home, "edt*"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def answer(p, d, button="OK"):
    p.click(d.get(QUESTION + "." + button))


@pytest.mark.parametrize("who", ["root", "user"])
def test_which_kinds_can_be_edited(request, who):
    session = request.getfixturevalue("session" if who == "root" else "unprivileged_session")
    startup_tree(session)
    p = session.driver(["canedit", "dos"])
    assert p.wait_exit() == 0, p.stderr()
    # Kind 1 exists; 2 to 4 are missing: only root may create them; kind 5 has no path.
    want = {"root": ["1", "1", "1", "1", "0"], "user": ["1", "0", "0", "0", "0"]}[who]
    assert p.stdout_lines() == ["canedit %d %s" % (k + 1, v) for k, v in enumerate(want)]


def test_personal_drive_that_is_no_directory_gives_no_path(session):
    startup_tree(session, personal_dir=False)
    p = session.driver(["canedit", "dos"])
    p.wait_exit()
    assert p.stdout_lines() == ["canedit 1 1", "canedit 2 0", "canedit 3 1", "canedit 4 0", "canedit 5 0"]
    # Root could create any missing file: without a path nothing is asked.
    p = session.driver(["editstartup", "dos", "2"])
    d = p.dump()
    assert not d.has("question_shell") and not d.has("message_shell")


@pytest.mark.parametrize("kind,relative", [(1, "var/dosroot/autoexec.bat"), (2, "home/dosc/autoexec.bat"),
                                           (3, "var/dosroot/config.sys"), (4, "home/dosc/config.sys"),
                                           (5, "other/startup.bat")],
                         ids=["system-autoexec", "personal-autoexec", "system-config", "personal-config", "given"])
def test_missing_file_is_created_by_root_and_edited(session, kind, relative):
    startup_tree(session)
    session.fixture.dir("other")
    path = os.path.join(session.fixture.root, relative)
    if os.path.exists(path):
        os.unlink(path)
    args = ["editstartup", "dos", str(kind)] + ([path] if kind == 5 else [])
    p = session.driver(args, env=editor_env(session))
    d = p.wait_shown(QUESTION)
    assert d.get(QUESTION + ".Message").value == 'The file "%s" does not exist, do you want to create it?' % path
    answer(p, d)
    wait_until("the edit", lambda: os.path.exists(path) and read(path) == MARKER and not copies(session))
    mask = os.umask(0)
    os.umask(mask)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o666 & ~mask
    calls = editor_calls(session)
    assert len(calls) == 1 and len(calls[0]) == 1 and calls[0][0].startswith(session.fixture.home + "/edt")


def test_startup_dialog_offers_only_what_the_user_may_edit(unprivileged_session):
    session = unprivileged_session
    startup_tree(session)
    p = session.driver(["startupdialog"])
    d = p.wait_shown("startupdialog_shell.startupdialog")
    assert d.get("startupAutoexec").sensitive and not d.get("startupConfigsys").sensitive
    assert d.get("startupdialog.OK").value == "Close"
    assert d.get("labelGadget1").value == "Edit/View: "


def test_startup_dialog_lets_root_create_config_sys(session):
    dosroot, _ = startup_tree(session)
    p = session.driver(["startupdialog"], env=editor_env(session))
    d = p.wait_shown("startupdialog_shell.startupdialog")
    assert d.get("startupAutoexec").sensitive and d.get("startupConfigsys").sensitive
    p.click(d.get("startupConfigsys"))
    d = p.wait_shown(QUESTION)
    assert not d.shown("startupdialog_shell.startupdialog")
    answer(p, d)
    config = os.path.join(dosroot, "config.sys")
    wait_until("config.sys edited", lambda: os.path.exists(config) and read(config) == MARKER)


def test_editable_file_ends_with_the_marker_in_dos_line_ends(unprivileged_session):
    session = unprivileged_session
    _, personal = startup_tree(session)
    path = os.path.join(personal, "autoexec.bat")
    with open(path, "wb") as f:
        f.write(b"ECHO OFF\r\nPATH C:\\DOS\r\n")
    os.chown(path, UNPRIVILEGED, UNPRIVILEGED)
    os.chmod(path, 0o640)
    p = session.driver(["editstartup", "dos", "2"], env=editor_env(session))
    wait_until("the edit", lambda: read(path) != b"ECHO OFF\r\nPATH C:\\DOS\r\n" and not copies(session))
    assert read(path) == b"ECHO OFF\r\nPATH C:\\DOS\r\n" + MARKER
    st = os.stat(path)
    assert stat.S_IMODE(st.st_mode) == 0o640 and st.st_uid == UNPRIVILEGED
    assert not [n for n in os.listdir(personal) if n.startswith(".edt")]
    assert not p.dump().has("message_shell")


def test_read_only_file_is_only_viewed(unprivileged_session):
    session = unprivileged_session
    dosroot, _ = startup_tree(session)
    path = os.path.join(dosroot, "autoexec.bat")
    p = session.driver(["editstartup", "dos", "1"], env=editor_env(session))
    d = p.wait_shown(QUESTION)
    assert d.get(QUESTION + ".Message").value == 'The file "%s" is not writable, do you want to view it?' % path
    answer(p, d)
    wait_until("the editor ran", lambda: editor_calls(session) and not copies(session))
    assert read(path) == b"ECHO OFF\r\n"


def test_unreadable_file_is_refused(unprivileged_session):
    session = unprivileged_session
    dosroot, _ = startup_tree(session)
    path = os.path.join(dosroot, "autoexec.bat")
    os.chmod(path, 0o600)
    p = session.driver(["editstartup", "dos", "1"], env=editor_env(session))
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == 'Can\'t read file "%s".' % path
    assert not editor_calls(session)


def test_editor_failure_shows_its_status_and_keeps_the_file(session):
    _, personal = startup_tree(session)
    path = os.path.join(personal, "config.sys")
    with open(path, "wb") as f:
        f.write(b"FILES=30\r\n")
    p = session.driver(["editstartup", "dos", "4"], env=editor_env(session, FENNOC_EXIT="3"))
    d = p.wait_shown(MESSAGE)
    kept = copies(session)
    assert len(kept) == 1
    assert d.get(MESSAGE + ".Message").value == "Error editing file: 3\n(%s)" % kept[0]
    assert read(path) == b"FILES=30\r\n"


def test_failed_write_back_keeps_the_original_and_the_edited_copy(session):
    full = session.fixture.dir("full")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full], check=True)
    try:
        path = os.path.join(full, "autoexec.bat")
        original = b"".join(b"SET V%d=%s\r\n" % (i, b"x" * 40) for i in range(200))
        with open(path, "wb") as f:
            f.write(original)
        filler = os.open(os.path.join(full, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(filler, b"\0" * 512) > 0:
                pass
        except OSError:
            pass
        os.close(filler)
        startup_tree(session)
        p = session.driver(["editstartup", "-", "5", path], env=editor_env(session))
        d = p.wait_shown(MESSAGE)
        kept = copies(session)
        assert len(kept) == 1 and read(kept[0]).endswith(b"REM edited\n")
        text = d.get(MESSAGE + ".Message").value
        assert text.startswith("Error editing file: ") and text.endswith("\n(%s)" % kept[0]), text
        assert read(path) == original
        assert sorted(os.listdir(full)) == ["autoexec.bat", "filler"]
    finally:
        subprocess.run(["umount", full], check=True)


def test_two_edits_at_once_use_their_own_copies(session):
    startup_tree(session)
    other = session.fixture.dir("other")
    first, second = os.path.join(other, "one.bat"), os.path.join(other, "two.sys")
    for path, text in ((first, b"REM one\r\n"), (second, b"REM two\r\n")):
        with open(path, "wb") as f:
            f.write(text)
    gate = session.fixture.dir("gate")
    p = session.driver(["editstartup", "-", "5", first, second], env=editor_env(session, FENNOC_WAIT=gate))
    wait_until("both editors", lambda: len(editor_calls(session)) == 2)
    calls = editor_calls(session)
    assert calls[0][0] != calls[1][0] and sorted(copies(session)) == sorted([calls[0][0], calls[1][0]])
    open(os.path.join(gate, "go"), "w").close()
    wait_until("both written back", lambda: not copies(session))
    assert read(first) == b"REM one\r\n" + MARKER and read(second) == b"REM two\r\n" + MARKER
    assert not p.dump().has("message_shell")
