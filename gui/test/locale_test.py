"""The locale dialog under Xvfb: the preselection from the defaults file, the
selection rules, the view-only dialog of an unprivileged user, and saving
into "/etc/default/vexal" (only the four lines, mode and owner kept, a full
file system leaving the old file)."""
import os
import shutil
import subprocess

from admin_test import MENU, MESSAGE, choose
from wincd_test import offered
from xharness import CONFIG_FIXTURES, wait_until  # noqa: F401

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "locale")
DEFAULTS = "/etc/default/vexal"
DIALOG = MENU + ".localedialog_shell.localedialog"
NAMES = ["None", "Italy", "Germany", "Germany Two", "Many Keyboards", "Last Line"]


def write_defaults(text, mode=0o644, owner=(0, 0)):
    os.makedirs("/etc/default", exist_ok=True)
    with open(DEFAULTS, "w") as f:
        f.write(text)
    os.chmod(DEFAULTS, mode)
    os.chown(DEFAULTS, *owner)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def open_locale(session, defaults=None):
    shutil.copy(os.path.join(FIXTURES, "localedata"), os.path.join(session.fixture.staticvexal, "localedata"))
    if defaults is not None:
        write_defaults(defaults)
    elif os.path.exists(DEFAULTS):
        os.unlink(DEFAULTS)
    p = session.start([])
    d = p.wait_shown("config_shell.config")
    choose(p, d, "System-Wide Daxholm Administration")
    d = p.wait_shown(MENU)
    p.click(d.get(MENU + ".rowColumn1.locale"))
    return p, p.wait_shown(DIALOG)


def shown_value(d, menu):
    return d.get(menu + ".OptionButton").value


def selected(d):
    return [i.value for i in d.list_items("localeList") if i.toggle]


def choose_entry(p, d, menu, entry):
    p.click(d.get(menu + ".OptionButton"))
    d = p.wait_for(entry + " offered", lambda d: offered(d, entry))
    p.click(offered(d, entry)[0])
    return p.wait_for(entry + " chosen", lambda d: not offered(d, entry))


def click_locale(p, d, name):
    item = [i for i in d.list_items("localeList") if i.value == name][0]
    p.click(item)
    return p.wait_for(name + " selected", lambda d: selected(d) == [name])


def test_preselection_from_the_defaults_file(session):
    p, d = open_locale(session, "COUNTRY=49\nKEYB=gr\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n")
    assert [i.value for i in d.list_items("localeList")] == NAMES, "the over-long name is skipped"
    assert selected(d) == ["Germany"], "the first record of country 49"
    assert d.get("countryLabel").value == "49"
    assert shown_value(d, "keyboardMenu") == "gr"
    assert shown_value(d, "codepageMenu") == "850"
    assert d.get("keyboardMenu").sensitive and d.get("codepageMenu").sensitive
    ok, why = session.matches_reference("localedialog", d.get("localedialog_shell"))
    assert ok, why


def test_a_country_of_no_record_selects_nothing_and_five_keyboards_show_three(session):
    p, d = open_locale(session, "COUNTRY=77\nKEYB=gr\n")
    assert selected(d) == []
    d = click_locale(p, d, "Many Keyboards")
    keyboards = [(w.name, w.value) for w in d.widgets if w.path.rsplit(".", 1)[0].endswith(".keyboardSubmenu")
                 and w.managed]
    assert keyboards == [("keyboardItem0", "sf"), ("keyboardItem1", "sg"), ("keyboardItem2", "fr:id/xx")]
    d = click_locale(p, d, "Italy")
    keyboards = [w.value for w in d.widgets if w.path.rsplit(".", 1)[0].endswith(".keyboardSubmenu") and w.managed]
    assert keyboards == ["it"]
    d = click_locale(p, d, "None")
    assert not d.get("keyboardMenu").sensitive and not d.get("codepageMenu").sensitive


def test_an_unprivileged_user_only_sees_the_values(unprivileged_session):
    p, d = open_locale(unprivileged_session, "COUNTRY=49\nKEYB=gr\nCODEPAGE=pc850\n")
    assert selected(d) == ["Germany"] and shown_value(d, "keyboardMenu") == "gr"
    for name in ("localeList", "keyboardMenu", "codepageMenu", DIALOG + ".OK"):
        assert not d.get(name).sensitive, name
    assert d.get(DIALOG + ".Cancel").sensitive


def probe():
    out = subprocess.run([os.environ["LOCALE_PROBE"]], capture_output=True, text=True, check=True,
                         env={"PATH": "/usr/bin:/bin", "LANG": "C"}).stdout
    return dict(line.split("=", 1) for line in out.splitlines())


def test_ok_rewrites_only_the_four_entries(session):
    with open(os.path.join(FIXTURES, "defaults")) as f:
        p, d = open_locale(session, f.read())
    os.chown(DEFAULTS, 2, 3)
    assert selected(d) == []
    d = click_locale(p, d, "Germany")
    assert shown_value(d, "keyboardMenu") == "de"
    d = choose_entry(p, d, "keyboardMenu", "keyboardItem1")
    p.click(d.get(DIALOG + ".OK"))
    p.wait_for("dialog hidden", lambda d: not d.shown(DIALOG))
    assert read(DEFAULTS) == read(os.path.join(FIXTURES, "defaults.saved"))
    st = os.stat(DEFAULTS)
    assert (st.st_mode & 0o7777, st.st_uid, st.st_gid) == (0o644, 2, 3)
    assert not [n for n in os.listdir("/etc/default") if n.startswith(".vexal")], "no temporary file is left"
    values = probe()
    assert (values["COUNTRY"], values["KEYB"], values["CODEPAGE"], values["WIN_CODESET"]) == \
        ("49", "gr", "pc850", "pc1252")
    assert (values["country"], values["Codepage"], values["Win_Codeset"]) == ("49", "850", "1252")


def test_record_zero_empties_the_four_values(session):
    p, d = open_locale(session, "COUNTRY=49\nKEYB=gr\nCODEPAGE=pc850\nWIN_CODESET=pc1252\nOTHER=1\n")
    d = click_locale(p, d, "None")
    p.click(d.get(DIALOG + ".OK"))
    p.wait_for("dialog hidden", lambda d: not d.shown(DIALOG))
    assert read(DEFAULTS) == b"COUNTRY=\nKEYB=\nCODEPAGE=\nWIN_CODESET=\nOTHER=1\n"


def test_a_full_file_system_leaves_the_old_file(session):
    before = "COUNTRY=39\nKEYB=it\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n" + "# padding\n" * 50
    os.makedirs("/etc/default", exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", "/etc/default"], check=True)
    try:
        p, d = open_locale(session, before)
        try:
            with open("/etc/default/filler", "wb") as f:
                while True:
                    f.write(b"\0" * 512)
                    f.flush()
        except OSError:
            pass
        d = click_locale(p, d, "Germany")
        p.click(d.get(DIALOG + ".OK"))
        d = p.wait_shown(MESSAGE)
        assert d.get(MESSAGE + ".Message").value.startswith("Cannot Save Changes"), d.get(MESSAGE + ".Message")
        assert read(DEFAULTS) == before.encode()
        assert sorted(os.listdir("/etc/default")) == ["filler", "vexal"], "no temporary file is left"
    finally:
        subprocess.run(["umount", "-l", "/etc/default"], check=False)
