"""The drive dialog and the custom device detail viewer of the configuration
window, under Xvfb. Each drive case ends with Save and a read of the saved
file; the volume check opens partdialog."""
import os

import pytest
from window_test import (DOS_EDITS, choose_entry, config_path, edited_keys, fixture_text, open_window,
                         read_bytes, rewritten, show_panel)
from xharness import wait_until

DEVPROP = "devprop_shell.devprop"
MESSAGE = "message_shell.message"
QUESTION = "question_shell.question"
PART = "partdialog_shell.partdialog"
DETAIL = "detaildialog_shell.detaildialog"


def dos_text(**changes):
    """The window tests' DOS configuration with drive lines replaced ("e": "drive=e,none")."""
    text = fixture_text("golden.cfd", DOS_EDITS)
    lines = text.split("\n")
    for letter, line in changes.items():
        lines = [line if l.startswith("drive=%s," % letter) else l for l in lines]
    return "\n".join(lines)


def item_of(d, letter):
    return [i for i in d.list_items("driveList") if i.value.startswith(letter + ":")][0]


def open_drive(session, letter=None, text=None, env=None):
    """The window on its Drives panel and the drive dialog (add mode without a letter)."""
    p, d = open_window(session, "dos", text=text, env=env)
    d = show_panel(p, d, "drivesButton")
    if letter:
        p.click(item_of(d, letter))
        d = p.wait_for(letter + " selected", lambda d: item_of(d, letter).toggle and
                       d.get("propertiesButton").sensitive)
        p.click(d.get("propertiesButton"))
    else:
        p.click(d.get("addButton"))
    return p, p.wait_shown(DEVPROP)


def click_and_wait(p, d, name, condition, what=None):
    p.click(d.get(name))
    return p.wait_for(what or name, condition)


def ok_and_save(session, p, d):
    p.click(d.get("devpropOkButton"))
    d = p.wait_for("dialog closed", lambda d: not d.shown(DEVPROP))
    return edited_keys(session, p, d, "dos")


def advanced(p, d, form):
    return click_and_wait(p, d, "devpropAdvButton", lambda d: d.get(form).managed)


def test_add_with_every_letter_used_shows_no_letter(session):
    used = {l: "drive=%s,unix,/tmp/%s" % (l, l) for l in "cdefghijklmnopqrstuvwxyz"}
    p, d = open_drive(session, text=dos_text(**used))
    assert d.get("createDriveLabel").value == "-" and not d.get("devpropOkButton").sensitive
    p.click(d.get("win95CancelButton"))
    d = p.wait_for("closed", lambda d: not d.shown(DEVPROP))
    assert edited_keys(session, p, d, "dos") == ([], [])


@pytest.mark.parametrize("setting,letter", [(None, "N"), ("E", "E"), ("A", "N")])
def test_cdrom_letter_starts_at_the_setting(session, setting, letter):
    env = {"VEXAL_CDROM_START": setting} if setting else None
    p, d = open_drive(session, text=dos_text(e="drive=e,none"), env=env)
    assert d.get("createDriveLabel").value == "E"
    d = click_and_wait(p, d, "configureCDMenuItem", lambda d: d.get("cdForm").managed)
    assert d.get("createDriveLabel").value == letter and not d.get("personalDriveForm").managed
    if not d.get("cdOtherForm").managed:
        d = choose_entry(p, d, "devMenu", "Other...")
    p.click(d.get("cdOtherText"))
    p.type(d.get("cdOtherText"), "/dev/sr0")
    d = p.wait_for("device typed", lambda d: d.get("cdOtherText").value == "/dev/sr0")
    assert ok_and_save(session, p, d)[0] == ["drive=%s,cd,/dev/sr0" % letter.lower()]


def test_old_style_mapping_warns_only_on_an_existing_drive(session):
    p, d = open_drive(session, "M")
    assert d.get("configUnixDir").value == "$tmp/x" and d.get("mappingInode").toggle
    assert not d.get("configureDOSMenuItem").sensitive, "an existing drive keeps its kind"
    d = advanced(p, d, "advanUnixForm")
    d = click_and_wait(p, d, "mappingHash", lambda d: d.shown(MESSAGE))
    assert d.get(MESSAGE + ".Message").value == \
        "Changing name mapping on an existing drive may make some file inaccessable!"
    p.click(d.get(MESSAGE + ".OK"))
    d = p.wait_for("warning gone", lambda d: not d.shown(MESSAGE))
    added, removed = ok_and_save(session, p, d)
    assert added == ["drive=m,unix,tmp/x/,map_standard"], added


def test_new_drive_changes_its_mapping_without_warning(session):
    p, d = open_drive(session)
    assert d.get("mappingHash").toggle and d.get("configureUnixMenuItem").toggle
    d = advanced(p, d, "advanUnixForm")
    d = click_and_wait(p, d, "mappingWin95", lambda d: d.get("mappingWin95").toggle)
    assert not d.shown(MESSAGE)
    p.click(d.get("configUnixDir"))
    p.type(d.get("configUnixDir"), "/srv/dos")
    d = p.wait_for("typed", lambda d: d.get("configUnixDir").value == "/srv/dos")
    assert ok_and_save(session, p, d)[0] == ["drive=f,unix,/srv/dos/,map_win95"]


def test_personal_drive_cannot_be_cleared(session):
    p, d = open_drive(session, "C")
    assert d.get("personalButton").toggle and d.get("lockingButton").toggle
    d = click_and_wait(p, d, "personalButton", lambda d: d.shown(MESSAGE))
    assert d.get(MESSAGE + ".Message").value == \
        "You can only deslect this drive by selecting a different personal drive!"
    assert d.get("personalButton").toggle
    p.click(d.get(MESSAGE + ".OK"))
    d = p.wait_for("message gone", lambda d: not d.shown(MESSAGE))
    assert ok_and_save(session, p, d) == ([], [])


def test_dos_drive_keeps_only_read_only_and_exclusive(session):
    os.makedirs(os.path.join(session.fixture.home, "vol"))
    p, d = open_drive(session)
    d = click_and_wait(p, d, "configureDOSMenuItem", lambda d: d.get("dosForm").managed)
    d = advanced(p, d, "advanDosForm")
    d = click_and_wait(p, d, "readonlyToggle", lambda d: d.get("readonlyToggle").toggle)
    d = click_and_wait(p, d, "configureUnixMenuItem", lambda d: d.get("advanUnixForm").managed)
    for name in ("caseButton", "lockingButton"):
        d = click_and_wait(p, d, name, lambda d: d.get(name).toggle)
    d = click_and_wait(p, d, "configureDOSMenuItem", lambda d: d.get("advanDosForm").managed)
    assert d.get("readonlyToggle").toggle and not d.get("exclusiveToggle").toggle
    assert [i.value for i in d.list_items("dosDriveList")] == ["Shared drive", "Drive for root only"]
    p.click(d.get("devpropOkButton"))
    # The token's volume is missing: the check offers to create it.
    d = p.wait_shown(QUESTION)
    assert d.get(QUESTION + ".Message").value == "WARNING: Shared drive doesn't exist.\nDo you want to create it?\n"
    p.click(d.get(QUESTION + ".OK"))
    d = p.wait_shown(PART)
    volume = os.path.join(session.fixture.home, "vol", "share.vol")
    assert d.get("partLabel").value == ("Volume: " + volume)[:79]
    p.click(d.get(PART + ".OK"))
    d = p.wait_for("volume made", lambda d: not d.shown(PART))
    assert os.path.getsize(volume) > 0
    assert edited_keys(session, p, d, "dos")[0] == ["drive=f,netshare,readonly"]


def test_drive_j_is_shown_with_ok_insensitive(session):
    p, d = open_drive(session, "J")
    # Selecting its token runs the volume check: the volume is missing.
    d = p.wait_shown(QUESTION)
    assert d.get(QUESTION + ".Message").value.startswith("WARNING: Shared drive doesn't exist.")
    p.click(d.get(QUESTION + ".Cancel"))
    d = p.wait_for("question answered", lambda d: not d.shown(QUESTION))
    assert d.get("configureDOSMenuItem").toggle and d.get("createDriveLabel").value == "J"
    assert not d.get("devpropOkButton").sensitive
    assert [i.value for i in d.list_items("dosDriveList") if i.toggle] == ["Shared drive"]
    d = advanced(p, d, "advanDosForm")
    assert d.get("readonlyToggle").toggle and d.get("exclusiveToggle").toggle
    p.click(d.get("win95CancelButton"))
    d = p.wait_for("closed", lambda d: not d.shown(DEVPROP))
    assert edited_keys(session, p, d, "dos") == ([], [])


def test_second_opening_shows_its_own_drive(session):
    p, d = open_drive(session, "C")
    assert d.get("lockingButton").toggle and d.get("caseButton").toggle
    p.click(d.get("win95CancelButton"))
    d = p.wait_for("closed", lambda d: not d.shown(DEVPROP))
    p.click(item_of(d, "D"))
    d = p.wait_for("D selected", lambda d: item_of(d, "D").toggle)
    p.click(d.get("propertiesButton"))
    d = p.wait_shown(DEVPROP)
    assert not d.get("lockingButton").toggle and not d.get("caseButton").toggle
    assert d.get("mappingInode").toggle and not d.get("personalButton").toggle
    assert d.get("configUnixDir").value == "/usr/vexal/dos/"
    assert ok_and_save(session, p, d) == ([], [])


def test_missing_input_keeps_the_dialog_open(session, monkeypatch):
    install = session.fixture.install_window_tokens

    def without_dos_drives(with_printers=True):
        install(with_printers)
        with open("/usr/vexal/admin/tokens") as f:
            lines = f.read().split("\n")
        with open("/usr/vexal/admin/tokens", "w") as f:
            f.write("\n".join(lines[:lines.index("$DOSDRIVE") + 1]) + "\n")

    monkeypatch.setattr(session.fixture, "install_window_tokens", without_dos_drives)
    p, d = open_drive(session, text=dos_text(j="drive=j,none", k="drive=k,none"))
    for kind, form in (("configureUnixMenuItem", "unixForm"), ("configureDOSMenuItem", "dosForm"),
                       ("configureCDMenuItem", "cdForm")):
        d = click_and_wait(p, d, kind, lambda d: d.get(form).managed)
        if form == "cdForm" and not d.get("cdOtherForm").managed:
            d = choose_entry(p, d, "devMenu", "Other...")
        p.click(d.get("devpropOkButton"))
        d = p.dump()
        assert d.shown(DEVPROP), form
    p.click(d.get("win95CancelButton"))
    d = p.wait_for("closed", lambda d: not d.shown(DEVPROP))
    assert edited_keys(session, p, d, "dos") == ([], [])


@pytest.mark.parametrize("kind,form", [("configureUnixMenuItem", "unixForm"), ("configureDOSMenuItem", "dosForm"),
                                       ("configureCDMenuItem", "cdForm")])
def test_drive_dialog_matches_its_reference(session, kind, form):
    p, d = open_drive(session)
    if kind != "configureUnixMenuItem":
        d = click_and_wait(p, d, kind, lambda d: d.get(form).managed)
    ok, why = session.matches_reference("devprop_" + form, d.get("devprop_shell"))
    assert ok, why


def test_partdialog_matches_its_reference(session):
    p = session.driver(["partdialog", "/srv/vol/c.vol"])
    d = p.wait_shown(PART)
    ok, why = session.matches_reference("partdialog", d.get("partdialog_shell"))
    assert ok, why


def open_detail(session, text=None):
    p, d = open_window(session, "dos", text=text)
    d = show_panel(p, d, "devicesButton")
    p.click(d.get("devicesDetailButton"))
    return p, p.wait_shown(DETAIL)


def test_detail_viewer_lists_the_devices_and_shows_the_chosen_ones_resources(session):
    p, d = open_detail(session)
    assert [i.value for i in d.list_items("detailList")] == ["Sound card", "MIDI interface",
                                                              "Licence dongle (unavail)"]
    assert d.get("detailText").value == ""
    p.click(d.list_items("detailList")[0])
    d = p.wait_for("detail text", lambda d: d.get("detailText").value != "")
    assert d.get("detailText").value == (
        "           Token: sound\n"
        "     Attach Type: Direct\n"
        "          Access: All User\n"
        "  Failure Action: Warning\n"
        "             IRQ: 5\n"
        "    Remapped IRQ: 5\n"
        "          IOPort: 300-31f\n"
        " Remapped IOPort: 300-31f\n")
    d = choose_entry(p, d, "detailViewMenu", "detailViewAttachedItem")
    assert [i.value for i in d.list_items("detailList")] == ["MIDI interface"] and d.get("detailText").value == ""
    d = choose_entry(p, d, "detailViewMenu", "detailViewAvailableItem")
    assert [i.value for i in d.list_items("detailList")] == ["Sound card", "Licence dongle (unavail)"]
    p.click(d.get("detailOKButton"))
    p.wait_for("viewer closed", lambda d: not d.shown(DETAIL))


def test_detail_viewer_with_no_device_attached(session):
    p, d = open_detail(session, text=fixture_text("golden.cfd", DOS_EDITS).replace("customdev=midi\n", ""))
    d = choose_entry(p, d, "detailViewMenu", "detailViewAttachedItem")
    assert d.list_items("detailList") == [] and d.get("detailText").value == ""
