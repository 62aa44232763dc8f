"""The configuration chooser and the program's start-up, under Xvfb."""
import os
import stat
import subprocess

from xharness import Session, wait_until

PREFIX = "Personal Daxholm session configuraton: "
ADMIN = "System-Wide Daxholm Administration"
WINDOWS = "Personal Windows Setup"
FIXTURES = ["a.cfd", "b.cfw", "dos.cfd", "win.cfw"]


def listed_names(configs):
    """The configuration names in the directory's reading order, as the listing keeps them."""
    return [n[:n.rindex(".")] for n in os.listdir(configs)
            if len(n) > 4 and n[-4:] in (".cfd", ".cfw") and not n.startswith(".tmp")]


def chooser(session, names=FIXTURES):
    for n in names:
        session.fixture.add_config(n)
    p = session.start([])
    return p, p.wait_shown("config_shell.config")


def items(dump):
    return [i.value for i in dump.list_items("configList")]


def click_item(p, dump, text):
    found = [i for i in dump.list_items("configList") if i.value == text]
    assert found, "%s not among %s" % (text, items(dump))
    item = found[0]
    p.click(item)
    return p.wait_for("%s selected" % text, lambda d: [i for i in d.list_items("configList")
                                                        if i.value == text][0].toggle)


def answer(p, shell, button):
    """Clicks a button of a message box and waits until the box is gone."""
    d = p.wait_shown(shell)
    p.click(d.get(shell + "." + button))


def test_chooser_lists_entries_in_listing_order(session):
    p, d = chooser(session)
    want = [ADMIN, WINDOWS] + [PREFIX + n for n in listed_names(session.fixture.configs)]
    assert items(d) == want
    assert d.get("configInstLabel").value == "Select one of the following and then press OK"
    assert not d.get("configModifyButton").sensitive and not d.get("configDeleteButton").sensitive


def test_chooser_matches_its_reference(session):
    # One configuration: the listing order of several depends on the file system.
    p, d = chooser(session, ["dos.cfd"])
    ok, why = session.matches_reference("chooser", d.get("config_shell"))
    assert ok, why


def test_selection_sets_ok_and_delete(session):
    p, d = chooser(session)
    for entry, deletable in [(PREFIX + "dos", False), (PREFIX + "win", False), (WINDOWS, False),
                             (ADMIN, False), (PREFIX + "a", True), (PREFIX + "b", True)]:
        d = click_item(p, d, entry)
        assert d.get("configModifyButton").sensitive, entry
        assert d.get("configDeleteButton").sensitive == deletable, entry


def test_delete_asks_then_removes_and_shows_a_fresh_chooser(session):
    p, d = chooser(session)
    d = click_item(p, d, PREFIX + "a")
    p.click(d.get("configDeleteButton"))
    d = p.wait_shown("question_shell.question")
    assert d.get("question_shell.question.Message").value == 'Are you sure you want to delete "a".'
    p.restarting()
    p.click(d.get("question_shell.question.OK"))
    d = p.wait_for("a fresh chooser", lambda d: d.shown("config_shell.config") and not d.has("question_shell"))
    assert not os.path.exists(os.path.join(session.fixture.configs, "a.cfd"))
    assert PREFIX + "a" not in items(d) and PREFIX + "b" in items(d)
    assert p.proc.poll() is None, "the same process runs on"


def test_delete_no_keeps_the_configuration(session):
    p, d = chooser(session)
    d = click_item(p, d, PREFIX + "b")
    p.click(d.get("configDeleteButton"))
    answer(p, "question_shell.question", "Cancel")
    p.wait_for("question gone", lambda d: not d.shown("question_shell.question"))
    assert os.path.exists(os.path.join(session.fixture.configs, "b.cfw"))


def test_failed_delete_shows_the_error_and_ends_with_1(unprivileged_session):
    session = unprivileged_session
    for n in FIXTURES:
        session.fixture.add_config(n)
    os.chmod(session.fixture.configs, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP)
    p = session.start([])
    d = p.wait_shown("config_shell.config")
    d = click_item(p, d, PREFIX + "a")
    p.click(d.get("configDeleteButton"))
    answer(p, "question_shell.question", "OK")
    d = p.wait_for("the error box", lambda d: d.shown("message_shell.message")
                   and d.get("message_shell.message.Message").value == "Cannot delete the configuration file")
    assert os.path.exists(os.path.join(session.fixture.configs, "a.cfd"))
    p.click(d.get("message_shell.message.OK"))
    assert p.wait_exit() == 1


def test_exit_ends_with_0(session):
    p, d = chooser(session)
    p.click(d.get("configCancelButton"))
    assert p.wait_exit() == 0


def test_a_configuration_named_like_an_option_is_refused(session):
    p, d = chooser(session, FIXTURES + ["-iconic.cfd"])
    d = click_item(p, d, PREFIX + "-iconic")
    p.click(d.get("configModifyButton"))
    d = p.wait_shown("message_shell.message")
    assert d.get("message_shell.message.Message").value == "Illegal configuration name."
    assert d.shown("config_shell.config"), "the chooser stays"


def test_install_question_no_ends_with_0(session):
    session.fixture.add_config("dos.cfd")
    p = session.start(["-a", "dos"])
    d = p.wait_shown("question_shell.question")
    assert d.get("question_shell.question.Message").value == \
        "Windows/DOS is not loaded.\nDo you want to load it now?"
    assert d.get("question_shell.question.OK").value == "Yes"
    p.click(d.get("question_shell.question.Cancel"))
    assert p.wait_exit() == 0


def test_install_question_of_windows(session):
    p = session.start(["-a", "win"])
    d = p.wait_shown("question_shell.question")
    assert d.get("question_shell.question.Message").value == \
        "Windows is not installed.\nDo you want to install it now?"


def test_ok_on_a_configuration_opens_its_window(session):
    session.fixture.install_window_tokens()
    p, d = chooser(session)
    d = click_item(p, d, PREFIX + "dos")
    p.restarting()
    p.click(d.get("configModifyButton"))
    d = p.wait_shown("maindialog_shell.maindialog")
    assert d.get("sessionLabel").value == "dos"
    assert p.proc.poll() is None, "the same process runs on"


def test_windows_install_without_its_files_ends_with_1(session):
    for args in (["-a", "win"], ["-w"]):
        p = session.start(args, env={"QUORVANT_STATUS_CHECKCABS": "0"})
        if args[0] == "-a":
            answer(p, "question_shell.question", "OK")
        d = p.wait_for("the information box", lambda d: d.shown("message_shell.message"))
        assert d.get("message_shell.message.Message").value.startswith(
            "The Windows installation files are not loaded."), args
        p.click(d.get("message_shell.message.OK"))
        assert p.wait_exit() == 1, args


def test_bad_install_value_ends_with_1(session):
    p = session.start(["-a", "xyz"])
    assert p.wait_exit() == 1


def test_no_display_gives_display_ns_and_status_10():
    session = Session("nodisplay", display=False)
    try:
        p = session.start([])
        assert p.wait_exit() == 10
        assert "the setting DISPLAY is not set" in p.stderr()
    finally:
        session.close()


def test_dos_hands_over_to_the_installed_program(session):
    # A DOS configuration whose drives exist; the shared DOS directory has no DOS in it.
    drives = "".join("drive=%s,none\n" % l for l in "abdefghiklmnopqrstuvwxyz")
    os.makedirs(os.path.join(session.fixture.home, "drive_c"))
    shared = session.fixture.dir("var/dosroot")
    session.fixture.write_config("dos.cfd", "session=dos\nversion=500-1\nmemory=4\npersonaldrive=c\nmouse=\n"
                                 "drive=c,unix,HOME/drive_c/,map_standard\n"
                                 "drive=j,unix,%s,map_standard\n" % shared + drives)
    p = session.start([], program="/opt/daxholm/bin/dos")
    d = p.wait_shown("question_shell.question")
    assert d.get("question_shell.question.Message").value.startswith("Windows/DOS is not loaded.")
    assert os.readlink("/proc/%d/exe" % p.proc.pid).endswith("/orlamo")


def test_help_shows_the_chooser_page_in_the_help_browser(session):
    p = session.start([], env={"VEXAL_HELP_BROWSER": os.environ["HELP_BROWSER"] + " --page=%s"})
    d = p.wait_shown("config_shell.config")
    p.click(d.get("configHelpButton"))
    wait_until("the help browser", lambda: session.records(session.fixture.helps))
    assert session.records(session.fixture.helps) == [
        [os.environ["HELP_BROWSER"], "--page=/opt/daxholm/help/orlamo/vexal_setup.html"]]
    assert p.proc.poll() is None


def test_help_without_a_browser_shows_the_message(session):
    p = session.start([])
    d = p.wait_shown("config_shell.config")
    p.click(d.get("configHelpButton"))
    notes = wait_until("the message window", session.notes)
    assert any("VEXAL_HELP_BROWSER" in " ".join(n) and "vexal_setup.html" in " ".join(n) for n in notes), notes
