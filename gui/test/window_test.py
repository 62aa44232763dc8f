"""The personal configuration window under Xvfb: loading, reading back, Save,
Save As, Start, Cancel and the dialogs of the Display panel."""
import os
import subprocess

import pytest

from xharness import CONFIG_FIXTURES, wait_until

SHELL = "maindialog_shell"
WINDOW = "maindialog_shell.maindialog"

# A DOS configuration naming the fixture tokens (printers, COM, custom devices,
# DOS drives) and every kind of drive slot.
DOS_EDITS = {
    "com1=modem": "com1=modem1",
    "customdev=scanner\ncustomdev=soundcard": "customdev=midi",
    "drive=j,netshare,exclusive,readonly": "drive=j,netshare,exclusive,readonly",
    "drive=k,shared": "drive=k,shared",
    "drive=l,none": "drive=l,rootdrive",
    "drive=m,none": "drive=m,unix,tmp/x",
    "lpt1=laser,30": "lpt1=laser,30",
    "lpt2=x,15": "lpt2=officea,20",
    "lpt3=doslp,15": "lpt3=officeb,45",
}
WIN_EDITS = {
    "windowsheight=-1": "windowsheight=768",
    "lpt1=x,15": "lpt1=lp1,15",
    "lpt2=x,15": "lpt2=laser,15",
    "lpt3=x,15": "lpt3=laser,15",
    "startzoomed=true": "startzoomed=true",
}


def fixture_text(golden, edits):
    with open(os.path.join(CONFIG_FIXTURES, "config", golden)) as f:
        text = f.read()
    for old, new in edits.items():
        assert old in text, old
        text = text.replace(old, new)
    return text


def open_window(session, name="dos", text=None, with_printers=True, env=None):
    session.fixture.install_window_tokens(with_printers)
    golden, edits = ("golden.cfw", WIN_EDITS) if name.startswith("win") else ("golden.cfd", DOS_EDITS)
    suffix = ".cfw" if name.startswith("win") else ".cfd"
    session.fixture.write_config(name + suffix, text if text is not None else fixture_text(golden, edits))
    p = session.start([name], env=env)
    return p, p.wait_shown(WINDOW)


def config_path(session, name):
    for suffix in (".cfd", ".cfw"):
        path = os.path.join(session.fixture.configs, name + suffix)
        if os.path.exists(path):
            return path
    return None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def rewritten(session, name, copy):
    """The configuration as the library reads and writes it again (a new file named copy)."""
    subprocess.run([os.environ["CONFIG_REWRITE"], name, copy], env=session.fixture.environment(None), check=True,
                   timeout=20)
    return read_bytes(config_path(session, copy))


def keys(data):
    """The key lines of a configuration file, in order (drive and customdev lines repeat)."""
    return [l for l in data.decode().splitlines() if l and not l.startswith("#")]


def off(data, *names):
    text = data.decode()
    for n in names:
        text = text.replace(n + "=true", n + "=false")
    return text.encode()


def show_panel(p, d, button):
    p.click(d.get(button))
    panel = {"optionsButton": "optionsForm", "drivesButton": "drivesForm", "devicesButton": "devicesForm",
             "displayButton": "displayForm"}[button]
    return p.wait_for(panel + " shown", lambda d: d.get(panel).managed)


def save_and_wait(p, d, session, name):
    """Save: the program runs again and shows the chooser; answers the saved file's bytes."""
    p.restarting()
    p.click(d.get("saveButton"))
    p.wait_shown("config_shell.config")
    return read_bytes(config_path(session, name))


def edited_keys(session, p, d, name):
    """Saves and answers the key lines that differ from the library's own writing of the file."""
    before = keys(off(rewritten(session, name, "before"), "startzoomed", "autozoom", "xcutandpaste"))
    os.unlink(config_path(session, "before"))
    after = keys(save_and_wait(p, d, session, name))
    return [l for l in after if l not in before], [l for l in before if l not in after]


def option_label(d, menu):
    return d.get(menu + ".OptionButton").value


def state(d, name):
    w = d.get(name)
    return (w.toggle, w.sensitive)


def test_dos_configuration_shows_every_value(session):
    p, d = open_window(session, "dos")
    assert d.get("sessionLabel").value == "dos"
    assert not d.shown("message_shell"), "no warning for a clean file"
    expected = {
        "standardMemTextF": "4", "EMSMemTextF": "2", "autoOtherText": "/home/user/dos/AUTOEXEC.BAT",
        "configOtherText": "", "commandText": "wp.exe /r", "LPT1Text": "30", "LPT2Text": "20", "LPT3Text": "45",
        "widthScale": "600", "heightScale": "400",
    }
    for name, value in expected.items():
        assert d.get(name).value == value, name
    toggles = {
        "autoSystemButton": True, "autoPersonalButton": False, "autoOtherButton": True,
        "configSystemButton": True, "configPersonalButton": True, "configOtherButton": False,
        "startPersonalButton": True, "windowSizeAutoButton": True, "windowSizeCustomButton": False,
        "privateColorButton": False, "sharedColorButton": True, "colorMediumButton": True,
        "colorHighButton": False, "colorLowButton": False, "autofreezeButton": False, "enhModeButton": False,
        "pagingButton": True, "devicesList.midi": True, "devicesList.sound": False,
        "startzoomButton": False, "autozoomButton": False, "clipboardButton": False,
    }
    for name, value in toggles.items():
        assert d.get(name).toggle == value, name
    menus = {"COM1Menu": "Modem on COM1", "COM2Menu": "None", "LPT1Menu": "Laser printer",
             "LPT2Menu": "Office printer on the second floor ", "LPT3Menu": "Office printer on the second floor ",
             "dosFontMenu": "Small", "scaleMenu": "x2", "displayMenu": "Hercules"}
    for menu, label in menus.items():
        assert option_label(d, menu) == label, menu
    insensitive = ["startzoomButton", "autozoomButton", "clipboardButton", "winSelectionFrame", "widthScale",
                   "heightScale", "enhModeButton", "win31SizeFrame"]
    for name in insensitive:
        assert not d.get(name).sensitive, name
    assert d.get("EMSMemTextF").managed and d.get("EMSIncArrow").managed
    assert d.get("colorMediumButton").sensitive
    assert d.get("devicesList.dongle").value == "Licence dongle (unavail)"
    assert d.get("devicesStatusLabel").value == ""


def test_windows_configuration_shows_every_value(session):
    p, d = open_window(session, "win")
    values = {"standardMemTextF": "16", "EMSMemTextF": "0", "configOtherText": "HOME/win/CONFIG.SYS",
              "widthScale": "1024", "heightScale": "768", "commandText": ""}
    for name, value in values.items():
        assert d.get(name).value == value, name
    toggles = {"win95Button": True, "win31Button": False, "enhModeButton": True, "pagingButton": False,
               "windowSizeCustomButton": True, "privateColorButton": True, "sharedColorButton": False,
               "colorHighButton": True, "autofreezeButton": True, "startzoomButton": False,
               "configOtherButton": True, "autoOtherButton": False}
    for name, value in toggles.items():
        assert d.get(name).toggle == value, name
    # Windows 95/98: no EMS row, the printers are decided at load, the levels follow the private map.
    assert not d.get("EMSMemTextF").managed and not d.get("EMSLabelGadget").managed
    assert not d.get("LPTframe").sensitive
    assert not d.get("colorHighButton").sensitive
    assert option_label(d, "LPT1Menu") == "Direct printer on the parallel port"
    assert option_label(d, "LPT2Menu") == "Laser printer"
    assert option_label(d, "displayMenu") == "VGA" and option_label(d, "dosFontMenu") == "Automatic"


def test_drive_list_shows_every_slot_kind(session):
    p, d = open_window(session, "dos")
    d = show_panel(p, d, "drivesButton")
    items = [i.value for i in d.list_items("driveList")]
    assert items == [
        "A:   " + "     " + " FLOPPY",
        "C:   Linux HOME/dosc/".replace("HOME/dosc/", "$HOME/dosc/"),
        "D:   Linux /usr/vexal/dos/",
        "E:   CD    /dev/cdrom",
        "J:   DOS   Shared drive",
        "K:   DOS   shared (Undefined device token)",
        "L:   DOS   Drive for root only (unavail)",
        "M:   Linux $tmp/x",
        "R:   Linux /",
    ]


def test_illegal_value_shows_the_warning(session):
    text = fixture_text("golden.cfd", DOS_EDITS).replace("memory=4", "memory=lots")
    p, d = open_window(session, "dos", text=text)
    d = p.wait_shown("message_shell")
    assert "illegal data" in d.get("message_shell.message.Message").value


def test_missing_configuration_ends_with_status_1(session):
    session.fixture.install_window_tokens()
    p = session.start(["nothere"])
    d = p.wait_shown("message_shell")
    assert d.get("message_shell.message.Message").value == 'Configuration "nothere" doesn\'t exist.'
    p.click(d.get("message_shell.message.OK"))
    assert p.wait_exit() == 1


@pytest.mark.parametrize("name", ["dos", "win"])
def test_save_without_edits_writes_the_library_form(session, name):
    p, d = open_window(session, name)
    expected = off(rewritten(session, name, "expected"), "startzoomed", "autozoom", "xcutandpaste")
    assert save_and_wait(p, d, session, name) == expected


def test_typed_memory_values_are_clamped(session):
    p, d = open_window(session, "dos")
    for field, typed, kept in [("standardMemTextF", "0", "1"), ("standardMemTextF", "99", "64"),
                               ("EMSMemTextF", "9", "8")]:
        p.clear_text(d.get(field))
        p.type(d.get(field), typed)
        p.click(d.get("commandText"))
        d = p.wait_for(field + " clamped", lambda d: d.get(field).value == kept)
    added, removed = edited_keys(session, p, d, "dos")
    assert added == ["ems=8", "memory=64"] and removed == ["ems=2", "memory=4"]


def test_timeout_keeps_its_range(session):
    p, d = open_window(session, "dos")
    d = show_panel(p, d, "devicesButton")
    p.clear_text(d.get("LPT1Text"))
    p.type(d.get("LPT1Text"), "3600")
    d = p.wait_for("3600", lambda d: d.get("LPT1Text").value == "3600")
    p.click(d.get("arrowButton"))
    p.type(d.get("LPT1Text"), "5")
    d = p.dump()
    assert d.get("LPT1Text").value == "3600"
    added, removed = edited_keys(session, p, d, "dos")
    assert added == ["lpt1=laser,3600"] and removed == ["lpt1=laser,30"]


def win31_text():
    return fixture_text("golden.cfw", WIN_EDITS).replace("session=win9x", "session=win3x").replace(
        "windowsmode=enhanced", "windowsmode=standard")


def test_ems_row_follows_the_windows_rules(session):
    p, d = open_window(session, "win31", text=win31_text(), env={"VEXAL_WIN31_SUPPORT": "on"})
    assert d.get("win31Button").toggle and d.get("EMSMemTextF").managed and d.get("enhModeButton").sensitive
    p.click(d.get("enhModeButton"))
    d = p.wait_for("EMS hidden", lambda d: not d.get("EMSMemTextF").managed)
    p.click(d.get("win95Button"))
    d = p.wait_for("Windows 95", lambda d: not d.get("enhModeButton").sensitive)
    assert not d.get("EMSMemTextF").managed and not d.get("win31SizeFrame").sensitive


def test_dos_configuration_keeps_its_session(session):
    p, d = open_window(session, "dos", env={"VEXAL_WIN31_SUPPORT": "on"})
    assert not d.get("winSelectionFrame").sensitive
    d = show_panel(p, d, "displayButton")
    p.click(d.get("autofreezeButton"))
    d = p.wait_for("autofreeze", lambda d: d.get("autofreezeButton").toggle)
    added, removed = edited_keys(session, p, d, "dos")
    assert added == ["autofreeze=true"] and removed == ["autofreeze=false"]


def test_automatic_size_keeps_the_scales_unsaved(session):
    p, d = open_window(session, "win31", text=win31_text())
    d = show_panel(p, d, "displayButton")
    p.click(d.get("windowSizeAutoButton"))
    d = p.wait_for("automatic", lambda d: not d.get("widthScale").sensitive)
    assert d.get("widthScale").value == "1024" and not d.get("heightScale").sensitive
    added, removed = edited_keys(session, p, d, "win31")
    assert added == ["windowsizeauto=true"] and removed == ["windowsizeauto=false"]


def test_private_colormap_clicked_twice_stays_set(session):
    p, d = open_window(session, "dos")
    d = show_panel(p, d, "displayButton")
    for _ in range(2):
        p.click(d.get("privateColorButton"))
        d = p.wait_for("private", lambda d: d.get("privateColorButton").toggle and not d.get("sharedColorButton")
                       .toggle)
    assert not d.get("colorHighButton").sensitive and not d.get("colorLowButton").sensitive
    added, removed = edited_keys(session, p, d, "dos")
    assert added == ["installcolormap=true"] and removed == ["installcolormap=false"]


@pytest.mark.parametrize("area,expected", [((500, 300), (600, 400)), ((2000, 1500), (1600, 1200))])
def test_resize_dialog_limits_the_size(session, area, expected):
    p, d = open_window(session, "win31", text=win31_text().replace("windowsizeauto=false", "windowsizeauto=true"))
    d = show_panel(p, d, "displayButton")
    p.click(d.get("pushButton4"))
    d = p.wait_shown("resize_shell.resize")
    shell, drawing = d.get("resize_shell"), d.get("windowsArea")
    width = shell.width - drawing.width + area[0]
    height = shell.height - drawing.height + area[1]
    p.xdotool("windowsize", shell.window, width, height)
    d = p.wait_for("area resized", lambda d: d.get("widthValue").value == str(area[0])
                   and d.get("heightValue").value == str(area[1]))
    p.click(d.get("resizeOK"))
    d = p.wait_for("size stored", lambda d: not d.shown("resize_shell.resize"))
    assert (d.get("widthScale").value, d.get("heightScale").value) == tuple(str(v) for v in expected)
    assert d.get("windowSizeCustomButton").toggle and d.get("widthScale").sensitive
    added, removed = edited_keys(session, p, d, "win31")
    assert sorted(added) == sorted(["windowsizeauto=false", "windowswidth=%d" % expected[0],
                                    "windowsheight=%d" % expected[1]])


def open_key_dialog(p, d, button):
    d = show_panel(p, d, "displayButton")
    p.click(d.get(button))
    return p.wait_shown("speckey_shell.speckey")


def test_key_dialog_stores_the_chosen_key(session):
    p, d = open_window(session, "dos")
    d = open_key_dialog(p, d, "showmenuButton")
    assert d.get("configureF10MenuItem").toggle and d.get("cntlButton").toggle and not d.get("shiftButton").toggle
    for name in ("configureHomeMenuItem", "shiftButton"):
        p.click(d.get(name))
    d = p.wait_for("Home and shift", lambda d: d.get("configureHomeMenuItem").toggle and d.get("shiftButton").toggle)
    p.click(d.get("speckeyOkButton"))
    d = p.wait_for("key dialog closed", lambda d: not d.shown("speckey_shell.speckey"))
    added, removed = edited_keys(session, p, d, "dos")
    assert added == ["showmenukey=ctrl shift Home"] and removed == ["showmenukey=ctrl F10"]


def test_key_dialog_ok_without_change_stores_nothing(session):
    p, d = open_window(session, "dos", text=fixture_text("golden.cfd", DOS_EDITS).replace(
        "unzoomkey=shift F12", "unzoomkey=shift f12"))
    d = open_key_dialog(p, d, "unzoomButton")
    other = d.get("configureOtherMenuItem")
    assert other.managed and other.value == "f12" and other.toggle and d.get("shiftButton").toggle
    p.click(d.get("speckeyOkButton"))
    d = p.wait_for("key dialog closed", lambda d: not d.shown("speckey_shell.speckey"))
    p.click(d.get("maindialogCancelButton"))
    d = p.wait_for("chooser or question", lambda d: d.shown("config_shell.config") or d.has("confirm_quit_shell"))
    assert not d.has("confirm_quit_shell"), "nothing changed, Cancel does not ask"


def test_detach_removes_the_slot(session):
    p, d = open_window(session, "dos")
    d = show_panel(p, d, "drivesButton")
    assert not d.get("delButton").sensitive and not d.get("propertiesButton").sensitive
    for letter, detach in [("A", False), ("J", False), ("M", True)]:
        item = [i for i in d.list_items("driveList") if i.value.startswith(letter + ":")][0]
        p.click(item)
        d = p.wait_for(letter + " selected", lambda d: [i for i in d.list_items("driveList")
                                                         if i.value.startswith(letter + ":")][0].toggle)
        assert d.get("delButton").sensitive == detach, letter
    p.click(d.get("delButton"))
    d = p.wait_for("M detached", lambda d: not [i for i in d.list_items("driveList") if i.value.startswith("M:")])
    added, removed = edited_keys(session, p, d, "dos")
    assert added == ["drive=m,none"] and len(removed) == 1 and removed[0].startswith("drive=m,unix,tmp/x")


def test_conflicting_devices_block_save_and_start(session):
    p, d = open_window(session, "dos", env={"PATH": os.environ["DOS_STANDIN_DIR"] + ":/usr/bin:/bin",
                                            "DOS_STANDIN_RECORD": os.path.join(session.fixture.root, "dos.rec")})
    before = read_bytes(config_path(session, "dos"))
    d = show_panel(p, d, "devicesButton")
    p.click(d.get("devicesList.sound"))
    d = p.wait_for("conflict status", lambda d: d.get("devicesStatusLabel").value != "")
    assert d.get("devicesStatusLabel").value == "There is a conflict between\nsound and\nmidi."
    for button in ("saveButton", "startButton"):
        p.click(d.get(button))
        d = p.wait_shown("message_shell")
        text = d.get("message_shell.message.Message").value
        assert text.startswith("There are hardware conflicts among the following devices:\nsound, midi.\n"), text
        p.click(d.get("message_shell.message.OK"))
        d = p.wait_for("box closed", lambda d: not d.shown("message_shell"))
    assert read_bytes(config_path(session, "dos")) == before
    assert not os.path.exists(os.path.join(session.fixture.root, "dos.rec"))


def choose_entry(p, d, menu, entry):
    """Opens the option menu and activates the entry (named by its token)."""
    p.click(d.get(menu + ".OptionButton"))
    d = p.wait_for(entry + " offered", lambda d: any(w.name == entry and w.managed and d.shell_of(w).managed
                                                      for w in d.find(entry)))
    item = [w for w in d.find(entry) if d.shell_of(w).managed][0]
    p.click(item)
    return p.wait_for(entry + " chosen", lambda d: not d.shell_of(d.find(entry)[0]).managed)


def test_printers_save_under_their_own_names(session):
    # The two office printers' labels agree in their 35 characters: each saves as itself.
    p, d = open_window(session, "dos")
    d = show_panel(p, d, "devicesButton")
    assert "None" not in [w.value for w in d.widgets if ".LPT1MenuPane." in w.path or "LPT1Button1" in w.path]
    d = choose_entry(p, d, "LPT2Menu", "officeb")
    d = choose_entry(p, d, "LPT3Menu", "officea")
    added, removed = edited_keys(session, p, d, "dos")
    assert sorted(added) == ["lpt2=officeb,20", "lpt3=officea,45"], added
    assert sorted(removed) == ["lpt2=officea,20", "lpt3=officeb,45"], removed


def test_without_printers_only_timeouts_are_saved(session):
    p, d = open_window(session, "dos", with_printers=False)
    d = show_panel(p, d, "devicesButton")
    assert option_label(d, "LPT1Menu") == "None"
    p.click(d.get("arrowButton"))
    d = p.wait_for("35", lambda d: d.get("LPT1Text").value == "35")
    after = keys(save_and_wait(p, d, session, "dos"))
    assert "lpt1=laser,35" in after and "lpt2=officea,20" in after and "lpt3=officeb,45" in after


def test_start_hands_the_configuration_to_dos(session):
    record = os.path.join(session.fixture.root, "dos.rec")
    p, d = open_window(session, "win", env={"PATH": os.environ["DOS_STANDIN_DIR"] + ":/usr/bin:/bin",
                                            "DOS_STANDIN_RECORD": record})
    p.click(d.get("startButton"))
    assert p.wait_exit() == 0
    with open(record) as f:
        lines = dict(l.split(None, 1) if " " in l else (l, "") for l in f.read().replace("\t", " ").splitlines())
    argv = lines["argv"].split()
    assert argv == ["win", "+k.tmp%d" % p.proc.pid, "+x"], argv
    assert lines["fds"].split() == ["0", "1", "2"]
    temp = os.path.join(session.fixture.configs, ".tmp%d.cfw" % p.proc.pid)
    expected = off(rewritten(session, "win", "expected"), "startzoomed", "autozoom", "xcutandpaste")
    assert read_bytes(record + ".config") == expected
    os.unlink(temp)


def test_installed_dos_reads_the_temporary_configuration_and_removes_it(session):
    # The session tree of the monitor's program test: a shared DOS directory
    # with a command interpreter, the personal drive; no kernel module.
    shared = session.fixture.dir("var/dosroot")
    os.makedirs(os.path.join(shared, "dos"))
    open(os.path.join(shared, "dos", "command.com"), "w").close()
    os.makedirs(os.path.join(session.fixture.home, "drive_c"))
    drives = "".join("drive=%s,none\n" % l for l in "abdefghiklmnopqrstuvwxyz")
    text = ("session=dos\nversion=500-1\nautoexecglobal=false\nautoexeclocal=false\nconfigglobal=false\n"
            "configlocal=false\nmemory=4\npersonaldrive=c\nmouse=\ndrive=c,unix,HOME/drive_c/,map_standard\n"
            "drive=j,unix,%s,map_standard\n" % shared + drives)
    p, d = open_window(session, "dos", text=text, with_printers=False,
                       env={"PATH": "/opt/daxholm/bin:/usr/bin:/bin"})
    p.click(d.get("startButton"))
    status = p.wait_exit()
    assert status == 10 and "kernel module is not loaded" in p.stderr(), (status, p.stderr()[-2000:])
    assert not [n for n in os.listdir(session.fixture.configs) if n.startswith(".tmp")]


def test_start_without_dos_leaves_nothing(session):
    p, d = open_window(session, "dos", env={"PATH": session.fixture.dir("empty")})
    p.click(d.get("startButton"))
    d = p.wait_shown("message_shell")
    text = d.get("message_shell.message.Message").value
    assert text.startswith("Can't start the DOS or Windows session.: "), text
    assert not [n for n in os.listdir(session.fixture.configs) if n.startswith(".tmp")]


def test_cancel_asks_after_every_edit(session):
    edits = [("standardMemTextF", "type"), ("startPersonalButton", "drivesButton"),
             ("autofreezeButton", "displayButton"), ("arrowButton", "devicesButton")]
    for control, how in edits:
        p, d = open_window(session, "dos")
        if how == "type":
            p.click(d.get(control))
            p.type(d.get(control), "1")
        else:
            d = show_panel(p, d, how)
            p.click(d.get(control))
        p.click(d.get("maindialogCancelButton"))
        d = p.wait_shown("confirm_quit_shell")
        p.stop()


def test_cancel_question_after_window_close_and_yes_shows_a_chooser(session):
    p, d = open_window(session, "dos")
    p.click(d.get("commandText"))
    p.type(d.get("commandText"), "x")
    p.close_window(d.get(SHELL))
    d = p.wait_shown("confirm_quit_shell")
    p.restarting()
    p.click(d.get("confirm_quit_shell.confirm_quit.OK"))
    d = p.wait_shown("config_shell.config")


def test_cancel_without_changes_goes_back(session):
    p, d = open_window(session, "dos")
    p.restarting()
    p.click(d.get("maindialogCancelButton"))
    p.wait_shown("config_shell.config")


@pytest.mark.parametrize("name", ["my.config", "-x"])
def test_save_as_refuses_bad_names(session, name):
    p, d = open_window(session, "dos")
    p.click(d.get("saveAsButton"))
    d = p.wait_shown("saveas_shell.saveas")
    # xdotool would take a leading "-" for an option: the rest first, then the dash in front.
    p.click(d.get("saveas.Text"))
    p.type(d.get("saveas.Text"), name.lstrip("-"))
    if name.startswith("-"):
        p.key(d.get("saveas.Text"), "Left", "minus")
    d = p.wait_for("typed", lambda d: d.get("saveas.Text").value == name)
    p.click(d.get("saveas.OK"))
    d = p.wait_shown("message_shell.message")
    assert d.get("message_shell.message.Message").value == \
        "Cannot save the configuration file:\nIllegal configuration name."
    assert d.shown(WINDOW)
    assert sorted(os.listdir(session.fixture.configs)) == ["dos.cfd"]


@pytest.mark.parametrize("button", ["optionsButton", "drivesButton", "devicesButton", "displayButton"])
def test_panels_match_their_references(session, button):
    p, d = open_window(session, "dos")
    if button != "optionsButton":
        d = show_panel(p, d, button)
    ok, why = session.matches_reference("window_" + button.replace("Button", ""), d.get(SHELL))
    assert ok, why
