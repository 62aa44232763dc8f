"""The device definition editor, opened from the administration menu, under
Xvfb: showing tokens, editing as root and as an unprivileged user, and every
saved token read back by the token library (token_view)."""
import os
import re
import subprocess

from xharness import replace_text, wait_until

ADMIN = "System-Wide Daxholm Administration"
MENU = "admindialog_shell.admindialog"
EDITOR = "tokendialog_shell.tokendialog"
MESSAGE = "message_shell.message"
QUESTION = "question_shell.question"
NEW = "newtokendialog_shell.newtokendialog"
RANGE = "rangedialog_shell.rangedialog"
PROMPT = "prompt_shell.prompt"
PART = "partdialog_shell.partdialog"
TOKENS = "/usr/vexal/admin/tokens"
CLASS_FRAMES = ["printerFrame", "COM1Frame", "customFrame", "driveFrame", "noTokenFrame", "deletedFrame"]
BUTTONS = ["tokenNew", "tokenDelete", "tokenUndo", "tokenSave", "tokenSaveAs"]
SWITCH_TEXT = "Switching to a new token.\nDo you want to save changes\nto the current token?"
CONFIRM_TEXT = "You have not saved your configuration changes.\nAre you sure you want to quit?"


def read(path):
    with open(path) as f:
        return f.read()


def descriptions():
    """The tokens file's entries: name to description."""
    found = {}
    for line in read(TOKENS).splitlines():
        if not line.startswith("$"):
            name, _, description = line.split(":", 2)
            found[name] = description
    return found


def token_view(*args):
    r = subprocess.run([os.environ["TOKEN_VIEW"]] + [str(a) for a in args], capture_output=True, text=True)
    return r.stdout.strip()


def open_editor(session, with_printers=True, env=None):
    session.fixture.install_window_tokens(with_printers)
    p = session.start([], env=env)
    d = p.wait_shown("config_shell.config")
    item = [i for i in d.list_items("configList") if i.value == ADMIN][0]
    p.click(item)
    d = p.wait_for("administration selected", lambda d: d.get("configModifyButton").sensitive)
    p.click(d.get("configModifyButton"))
    d = p.wait_shown(MENU)
    assert d.get(MENU + ".rowColumn1.devices").sensitive
    p.click(d.get(MENU + ".rowColumn1.devices"))
    return p, p.wait_shown(EDITOR)


def shown_frames(d):
    return [f for f in CLASS_FRAMES if d.shown(f)]


def sensitive_buttons(d):
    return [b for b in BUTTONS if d.get(b).sensitive]


def items(d, name):
    value = d.get(name).value
    return value.split("|") if value else []


def choose_entry(p, d, menu, entry):
    """Opens the option menu and activates the entry (a widget name)."""
    p.click(d.get(menu + ".OptionButton"))
    d = p.wait_for(entry + " offered", lambda d: any(w.managed and d.shell_of(w).managed for w in d.find(entry)))
    p.click([w for w in d.find(entry) if d.shell_of(w).managed][0])
    return p.wait_for(entry + " chosen", lambda d: not d.shell_of(d.find(entry)[0]).managed)


def show_class(p, d, button, frame):
    p.click(d.get(button))
    return p.wait_for(frame + " shown", lambda d: shown_frames(d) == [frame])


def answer(p, text, button):
    """Answers the question with the text: OK is Yes, Cancel is No. Each
    question is a new dialog of the same name: the managed one is the n-th
    box, its parts the n-th of theirs."""
    def asked(d):
        boxes = d.find(QUESTION)
        return [i for i, w in enumerate(boxes) if w.managed]
    d = p.wait_for("question asked", asked)
    n = asked(d)[0]
    assert d.find(QUESTION + ".Message")[n].value == text
    p.click(d.find(QUESTION + "." + button)[n])
    return p.wait_for("question answered", lambda d: not asked(d))


def dismiss_message(p, text):
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == text
    p.click(d.get(MESSAGE + ".OK"))
    return p.wait_for("message gone", lambda d: not d.shown(MESSAGE))


def new_token(p, d, name, virtual=False):
    p.click(d.get("tokenNew"))
    d = p.wait_shown(NEW)
    d = replace_text(p, d, "newTokenText", name)
    if virtual:
        p.click(d.get("newTokenAttachOther"))
        d = p.wait_for("virtual attach", lambda d: d.get("newTokenAttachOther").toggle)
    p.click(d.get(NEW + ".OK"))
    return p.wait_for(name + " shown", lambda d: not d.shown(NEW) and d.get("tokenSave").sensitive)


def save(p, d):
    p.click(d.get("tokenSave"))
    return p.wait_for("saved", lambda d: not d.get("tokenSave").sensitive)


def enter_word(p, word):
    d = p.wait_shown(PROMPT)
    d = replace_text(p, d, PROMPT + ".Text", word)
    p.click(d.get(PROMPT + ".OK"))
    return p.wait_for("prompt closed", lambda d: not d.shown(PROMPT))


def remap_first(p, d, list_name, remap_button, word):
    item = [w for w in d.list_items(list_name) if w.path.endswith(".item1")][0]
    p.click(item)
    d = p.wait_for("first selected", lambda d: d.get(remap_button).sensitive)
    p.click(d.get(remap_button))
    return enter_word(p, word)


def test_editor_opens_on_the_printer_class_and_switches_classes(session):
    p, d = open_editor(session)
    assert shown_frames(d) == ["printerFrame"]
    assert d.shown("printerTokenMenu") and not d.shown("COM1TokenMenu")
    assert d.get("printerTokenMenu.OptionButton").value == "laser"
    assert d.get("adminDescription").value == "Laser printer"
    assert d.get("printerCmd").value == "lp -d laser"
    assert not d.shown("printerIRQFrame") and not d.shown("failureActionMenu"), "a spooler token"
    assert sensitive_buttons(d) == ["tokenNew", "tokenDelete", "tokenSaveAs"]
    d = show_class(p, d, "COM1Class", "COM1Frame")
    frame_window = d.get("COM1Frame").window
    assert d.get("COM1TokenMenu.OptionButton").value == "modem1"
    assert items(d, "COM1IRQList") == ["4"] and items(d, "COM1IOPortList") == ["  3f8 -   3ff"]
    assert not d.shown("COM1VPIMenu") and d.shown("failureActionMenu")
    assert d.get("failureActionMenu.OptionButton").value == "Abort"
    d = show_class(p, d, "COM2Class", "COM1Frame")
    d = p.wait_for("COM2 token", lambda d: items(d, "COM1IRQList") == ["3"])
    assert d.get("COM1Frame").window == frame_window, "both COM classes share one frame"
    assert items(d, "COM1IOPortList") == ["  2f8 -   2ff"]
    d = show_class(p, d, "customClass", "customFrame")
    assert d.get("customTokenMenu.OptionButton").value == "sound"
    assert items(d, "customIRQList") == ["5"] and d.shown("customIRQFrame")
    d = choose_entry(p, d, "customConfigMenu", "customConfigMM")
    d = p.wait_for("memory frame only", lambda d: d.shown("customMMFrame") and not any(
        d.shown(f) for f in ("customIRQFrame", "customDMAFrame", "customIOPortFrame", "customUMBFrame")))
    d = show_class(p, d, "driveClass", "driveFrame")
    assert d.get("driveText").value == "vol/share.vol"
    assert d.get("driveRelativePath").toggle and not d.get("driveFullPath").toggle
    assert not d.get("driveCreate").sensitive
    assert p.stdout_lines() == []


def test_class_frames_match_their_references(session):
    p, d = open_editor(session)
    for button, frame, reference in [("printerClass", "printerFrame", "tokendialog_printer"),
                                     ("COM1Class", "COM1Frame", "tokendialog_com"),
                                     ("customClass", "customFrame", "tokendialog_custom"),
                                     ("driveClass", "driveFrame", "tokendialog_drive")]:
        if button != "printerClass":
            d = show_class(p, d, button, frame)
        ok, why = session.matches_reference(reference, d.get("tokendialog_shell"))
        assert ok, reference + ": " + why


def test_help_shows_the_page_of_the_shown_token(session):
    p, d = open_editor(session, env={"VEXAL_HELP_BROWSER": os.environ["HELP_BROWSER"] + " --page=%s"})
    p.click(d.get(EDITOR + ".Help"))
    wait_until("the help browser", lambda: session.records(session.fixture.helps))
    d = show_class(p, d, "COM1Class", "COM1Frame")
    p.click(d.get(EDITOR + ".Help"))
    wait_until("a second page", lambda: len(session.records(session.fixture.helps)) == 2)
    assert [r[1] for r in session.records(session.fixture.helps)] == [
        "--page=/opt/daxholm/help/orlamo/token_print_spool.html", "--page=/opt/daxholm/help/orlamo/token_com_direct.html"]


def test_empty_class_shows_the_notice_and_close_closes_at_once(session):
    p, d = open_editor(session, with_printers=False)
    assert shown_frames(d) == ["noTokenFrame"]
    assert d.get("noTokenText").value.startswith("There is no token of the selected class.")
    assert sensitive_buttons(d) == ["tokenNew"]
    p.click(d.get(EDITOR + ".OK"))
    d = p.wait_for("editor closed", lambda d: not d.shown(EDITOR))
    assert d.shown(MENU)


def test_unprivileged_user_sees_every_token_and_changes_nothing(unprivileged_session):
    session = unprivileged_session
    p, d = open_editor(session)
    before = read(TOKENS)
    assert d.get("printerTokenMenu.OptionButton").value == "laser"
    assert sensitive_buttons(d) == []
    assert not d.get("userAccessMenu.OptionButton").sensitive
    p.type(d.get("adminDescription"), "x")
    d = show_class(p, d, "customClass", "customFrame")
    assert not d.get("customIRQAdd").sensitive and not d.get("customIRQRemove").sensitive
    d = show_class(p, d, "driveClass", "driveFrame")
    assert not any(d.get(w).sensitive for w in ("driveBrowse", "driveRelativePath", "driveFullPath",
                                                  "driveReadOnly", "driveExclusive", "driveCreate"))
    d = show_class(p, d, "printerClass", "printerFrame")
    assert d.get("adminDescription").value == "Laser printer", "the description is read-only"
    p.click(d.get(EDITOR + ".OK"))
    p.wait_for("editor closed", lambda d: not d.shown(EDITOR))
    assert read(TOKENS) == before


def test_new_spooler_printer_is_saved_with_exec_lpr(session):
    p, d = open_editor(session)
    d = new_token(p, d, "spool1")
    assert d.get("printerTokenMenu.OptionButton").value == "spool1"
    assert d.get("printerCmd").value == "exec lpr" and not d.shown("failureActionMenu")
    assert d.get("adminDescription").value == ""
    d = replace_text(p, d, "adminDescription", "Spooled printer")
    save(p, d)
    assert descriptions()["spool1"] == "Spooled printer"
    assert token_view("token", 0, "spool1") == "class=0 type=3 failure=1 access=0 command='exec lpr'"


def test_new_com_vpippi_token_needs_its_ppi_device(session):
    p, d = open_editor(session)
    d = show_class(p, d, "COM1Class", "COM1Frame")
    d = new_token(p, d, "vmodem", virtual=True)
    assert d.shown("COM1VPIMenu") and d.shown("COM1PPITextF")
    assert d.get("COM1VPIMenu.OptionButton").value == "/var/daxholm/vxldev/vpi/vcom1"
    p.click(d.get("tokenSave"))
    dismiss_message(p, "Required ppidevice specification is missing.")
    assert "vmodem" not in descriptions()
    d = choose_entry(p, p.dump(), "COM1VPIMenu", "COM1VCOM2")
    d = replace_text(p, d, "COM1PPITextF", "/dev/ttyS1")
    save(p, d)
    assert token_view("token", 1, "vmodem") == (
        "class=1 type=1 failure=1 access=0 umb=[] vpi='/var/daxholm/vxldev/vpi/vcom2' ppi='/dev/ttyS1' options=0 "
        "irq=[] io=[] mem=[] dma=[]")


def test_other_vpi_device_is_added_to_the_menu_and_cancel_keeps_the_token_device(session):
    p, d = open_editor(session)
    d = show_class(p, d, "COM2Class", "COM1Frame")
    d = new_token(p, d, "vcom", virtual=True)
    d = replace_text(p, d, "COM1PPITextF", "/dev/ttyS2")
    d = choose_entry(p, d, "COM1VPIMenu", "COM1VPIOther")
    d = p.wait_shown(PROMPT)
    assert d.get(PROMPT + ".Selection").value == "Enter Virtual Device"
    p.click(d.get(PROMPT + ".Cancel"))
    d = p.wait_for("token's device again", lambda d: not d.shown(PROMPT) and
                   d.get("COM1VPIMenu.OptionButton").value == "/var/daxholm/vxldev/vpi/vcom1")
    d = choose_entry(p, d, "COM1VPIMenu", "COM1VPIOther")
    enter_word(p, "/dev/vpi9")
    d = p.wait_for("device added", lambda d: d.get("COM1VPIMenu.OptionButton").value == "/dev/vpi9")
    assert [w.value for w in d.find("optionMenu_p6.vpi_device")] == ["/dev/vpi9"]
    save(p, d)
    assert "vpi='/dev/vpi9' ppi='/dev/ttyS2'" in token_view("token", 2, "vcom")


def test_new_custom_direct_token_stores_its_remapped_irq_and_ports(session):
    p, d = open_editor(session)
    d = show_class(p, d, "customClass", "customFrame")
    d = new_token(p, d, "card")
    p.click(d.get("customIRQAdd"))
    d = enter_word(p, "5")
    d = remap_first(p, d, "customIRQList", "customIRQRemap", "10")
    d = p.wait_for("IRQ remapped", lambda d: items(d, "customIRQVirtList") == ["[10]"])
    d = choose_entry(p, d, "customConfigMenu", "customConfigIOPort")
    p.click(d.get("customIOPortAdd"))
    d = p.wait_shown(RANGE)
    d = replace_text(p, d, "rangeLBtext", "300")
    d = replace_text(p, d, "rangeUBtext", "31f")
    p.click(d.get(RANGE + ".OK"))
    d = p.wait_for("ports added", lambda d: not d.shown(RANGE) and items(d, "customIOPortList") == ["  300 -   31f"])
    d = remap_first(p, d, "customIOPortList", "customIOPortRemap", "340")
    p.wait_for("ports remapped", lambda d: items(d, "customIOPortVirtList") == ["[  340 -   35f]"])
    save(p, p.dump())
    assert token_view("token", 3, "card") == (
        "class=3 type=0 failure=1 access=0 umb=[] irq=[5] io=[0x300..0x31f] mem=[] dma=[] physirq=[10] "
        "physio=[0x340..0x35f] physmem=[] physdma=[]")
    assert descriptions()["card"] == "card", "an empty description becomes the name"


def test_new_drive_token_stores_a_home_relative_path(session):
    p, d = open_editor(session)
    d = show_class(p, d, "driveClass", "driveFrame")
    d = new_token(p, d, "hdisk")
    d = replace_text(p, d, "driveText", "vol/disk.vol")
    assert d.get("driveRelativePath").toggle and not d.get("driveFullPath").toggle
    p.click(d.get("driveReadOnly"))
    d = p.wait_for("read-only", lambda d: d.get("driveReadOnly").toggle)
    save(p, d)
    assert token_view("token", 4, "hdisk") == "class=4 type=2 failure=1 access=0 drive='H/vol/disk.vol' options=1"
    p.click(d.get("driveFullPath"))
    d = p.wait_for("full path", lambda d: d.get("driveText").value == session.fixture.home + "/vol/disk.vol")
    p.click(d.get("driveRelativePath"))
    p.wait_for("relative again", lambda d: d.get("driveText").value == "vol/disk.vol")


def test_description_with_a_newline_is_refused_and_the_token_stays_modified(session):
    p, d = open_editor(session)
    before = read(TOKENS)
    d = replace_text(p, d, "adminDescription", "two\nlines")
    p.click(d.get("tokenSave"))
    d = dismiss_message(p, "Internal error in admin library.")
    assert read(TOKENS) == before and d.get("tokenSave").sensitive


def test_switching_with_unsaved_changes_asks_and_no_restores(session):
    p, d = open_editor(session)
    before = read(TOKENS)
    d = replace_text(p, d, "adminDescription", "Laser printer X")
    assert d.get("tokenSave").sensitive
    p.click(d.get("COM1Class"))
    answer(p, SWITCH_TEXT, "Cancel")
    d = p.wait_for("COM1 shown", lambda d: shown_frames(d) == ["COM1Frame"])
    d = show_class(p, d, "printerClass", "printerFrame")
    assert d.get("adminDescription").value == "Laser printer"
    assert read(TOKENS) == before
    d = replace_text(p, d, "adminDescription", "Laser printer Y")
    assert d.get("tokenSave").sensitive
    d = choose_entry(p, d, "printerTokenMenu", "lp1")
    answer(p, SWITCH_TEXT, "OK")
    d = p.wait_for("lp1 shown", lambda d: d.get("printerTokenMenu.OptionButton").value == "lp1")
    assert items(d, "printerIOPortList") == ["  378 -   37a"] and d.shown("failureActionMenu")
    assert descriptions()["laser"] == "Laser printer Y", "Yes saved the token first"


def test_delete_asks_marks_and_save_removes_the_entry_and_its_file(session):
    p, d = open_editor(session)
    p.click(d.get("tokenDelete"))
    d = answer(p, "Are you sure you want to delete token 'laser'?", "OK")
    d = p.wait_for("marked", lambda d: shown_frames(d) == ["deletedFrame"])
    assert d.get("deletedText").value.startswith("The current token has been marked for deletion.")
    assert sensitive_buttons(d) == ["tokenNew", "tokenUndo", "tokenSave"]
    assert os.path.exists("/usr/vexal/admin/laser.tok")
    p.click(d.get("tokenSave"))
    d = p.wait_for("next token", lambda d: d.get("printerTokenMenu.OptionButton").value == "lp1")
    assert shown_frames(d) == ["printerFrame"]
    assert "laser" not in descriptions() and not os.path.exists("/usr/vexal/admin/laser.tok")
    assert d.find("printerTokens.laser") == []


def test_deleting_a_token_never_saved_touches_nothing(session):
    p, d = open_editor(session)
    before = read(TOKENS)
    d = new_token(p, d, "draft")
    p.click(d.get("tokenDelete"))
    answer(p, "Are you sure you want to delete token 'draft'?", "OK")
    d = p.wait_for("marked", lambda d: shown_frames(d) == ["deletedFrame"])
    p.click(d.get("tokenSave"))
    d = p.wait_for("first token again", lambda d: d.get("printerTokenMenu.OptionButton").value == "laser")
    assert read(TOKENS) == before and not os.path.exists("/usr/vexal/admin/draft.tok")
    assert not [w for w in d.find("draft") if w.managed]


def test_save_as_refuses_a_name_of_another_class_and_copies_under_a_new_one(session):
    p, d = open_editor(session)
    p.click(d.get("tokenSaveAs"))
    d = p.wait_shown(PROMPT)
    assert d.get(PROMPT + ".Selection").value == "Enter token name to save as"
    d = replace_text(p, d, PROMPT + ".Text", "modem1")
    p.click(d.get(PROMPT + ".OK"))
    dismiss_message(p, "Token 'modem1' already exists.")
    d = p.wait_shown(PROMPT)
    d = replace_text(p, d, PROMPT + ".Text", "laser2")
    p.click(d.get(PROMPT + ".OK"))
    d = p.wait_for("copy shown", lambda d: not d.shown(PROMPT) and
                   d.get("printerTokenMenu.OptionButton").value == "laser2")
    assert descriptions()["laser2"] == "Laser printer"
    assert token_view("token", 0, "laser2") == token_view("token", 0, "laser")
    assert sensitive_buttons(d) == ["tokenNew", "tokenDelete", "tokenSaveAs"]


def test_close_with_changes_asks_and_no_keeps_the_edits(session):
    p, d = open_editor(session)
    d = replace_text(p, d, "printerCmd", "lp -d other")
    p.click(d.get(EDITOR + ".OK"))
    d = answer(p, CONFIRM_TEXT, "Cancel")
    assert d.shown(EDITOR) and d.get("printerCmd").value == "lp -d other"
    p.click(d.get(EDITOR + ".OK"))
    d = answer(p, CONFIRM_TEXT, "OK")
    d = p.wait_for("editor closed", lambda d: not d.shown(EDITOR))
    assert token_view("token", 0, "laser") == "class=0 type=3 failure=1 access=0 command='lp -d laser'"


def test_saved_drive_token_with_a_missing_volume_creates_it(session):
    p, d = open_editor(session)
    d = show_class(p, d, "driveClass", "driveFrame")
    folder = session.fixture.dir("volumes")
    path = os.path.join(folder, "new.vol")
    d = new_token(p, d, "vdrive")
    d = replace_text(p, d, "driveText", path)
    assert d.get("driveFullPath").toggle and not d.get("driveCreate").sensitive
    d = save(p, d)
    d = p.wait_for("create offered", lambda d: d.get("driveCreate").sensitive)
    p.click(d.get("driveCreate"))
    d = p.wait_shown(PART)
    assert d.get("partLabel").value == ("Volume: " + path)[:79]
    # The whole volume written, so that the checker can read every sector.
    p.click(d.get("partReserveSpace"))
    d = p.wait_for("space reserved", lambda d: d.get("partReserveSpace").toggle)
    p.click(d.get(PART + ".OK"))
    d = p.wait_for("volume made", lambda d: not d.shown(PART) and not d.get("driveCreate").sensitive)
    r = subprocess.run(["fsck.fat", "-n", path], capture_output=True, text=True)
    report = [l for l in (r.stdout + r.stderr).splitlines() if l and not l.startswith("fsck.fat ") and
              "abel" not in l and not l.startswith("Leaving filesystem unchanged") and
              not re.search(r": 0 files, 0/[0-9]+ clusters$", l)]
    assert not report, r.stdout + r.stderr
