"""The virtual disk dialogs through the test driver, under Xvfb: partdialog
creates volumes with the installed volume maker and changes their access,
vdiskdialog lists the DOS drive tokens; links, directories and files that are
no volume are refused."""
import os
import re
import shutil
import stat
import subprocess

import pytest
from xharness import wait_until

PART = "partdialog_shell.partdialog"
MESSAGE = "message_shell.message"
QUESTION = "question_shell.question"
VDISK = "vdiskdialog_shell.vdiskdialog"
SIZE_WIDGETS = ["partSizeLabel", "partArrowDec", "partArrowInc", "partScale", "partMinLabel", "partMaxLabel",
                "partReserveSpace"]
PERMISSIONS = {"partPermNone": 0o600, "partPermRO": 0o644, "partPermRW": 0o666}


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_volume(session, path, kb=8192):
    subprocess.run(["/opt/daxholm/bin/partmaker", path, str(kb)], check=True, capture_output=True)


def open_part(session, path, modify=False):
    p = session.driver(["partdialog", path] + (["modify"] if modify else []))
    return p, p.wait_shown(PART)


def chosen_permission(d):
    return [name for name in PERMISSIONS if d.get(name).toggle]


def set_scale(p, d, value):
    """Steps the scale with its arrows to the value."""
    current = int(d.get("partScale").value)
    arrow = d.get("partArrowInc" if value > current else "partArrowDec")
    for _ in range(abs(value - current)):
        p.click(arrow)
    return p.wait_for("scale at %d" % value, lambda d: d.get("partScale").value == str(value))


@pytest.mark.parametrize("megabytes", [8, 32])
def test_create_makes_a_volume_of_the_chosen_size(session, megabytes):
    path = os.path.join(session.fixture.dir("vols"), "c.vol")
    p, d = open_part(session, path)
    assert d.get("partLabel").value == ("Volume: " + path)[:79]
    assert d.get(PART + ".OK").value == "Create" and all(d.get(w).managed for w in SIZE_WIDGETS)
    assert chosen_permission(d) == ["partPermRW"], "root and a missing file"
    d = set_scale(p, d, megabytes)
    # The whole volume written, so that the checkers can read every sector.
    p.click(d.get("partReserveSpace"))
    d = p.wait_for("space reserved", lambda d: d.get("partReserveSpace").toggle)
    p.click(d.get(PART + ".OK"))
    p.wait_for("dialog hidden", lambda d: not d.shown(PART))
    assert p.stdout_lines() == ["volume done"]
    # Only the label that the maker's boot sector lacks may be reported.
    r = subprocess.run(["fsck.fat", "-n", path], capture_output=True, text=True)
    report = [l for l in (r.stdout + r.stderr).splitlines() if l and not l.startswith("fsck.fat ") and
              "abel" not in l and not l.startswith("Leaving filesystem unchanged") and
              not re.search(r": 0 files, 0/[0-9]+ clusters$", l)]
    assert not report, r.stdout + r.stderr
    info = subprocess.run(["minfo", "-i", path, "::"], capture_output=True, text=True, check=True,
                          env={"MTOOLS_SKIP_CHECK": "1", "PATH": os.environ["PATH"]}).stdout
    sectors = megabytes * 2048
    assert ("small size: %d sectors" % sectors in info) or ("big size: %d sectors" % sectors in info), info
    assert mode(path) == 0o666 and os.path.getsize(path) == megabytes * 1024 * 1024


def test_long_path_cuts_the_title_only(session):
    folder = session.fixture.dir("v" * 20)
    path = os.path.join(folder, "x" * (100 - len(folder) - 5) + ".vol")
    assert len(path) == 100
    p, d = open_part(session, path)
    assert d.get("partLabel").value == ("Volume: " + path)[:79]
    p.click(d.get(PART + ".OK"))
    wait_until("volume made", lambda: "volume done" in p.stdout_lines())
    assert os.path.getsize(path) > 0


@pytest.mark.parametrize("existing,preset", [(0o640, "partPermNone"), (0o664, "partPermRO"), (0o666, "partPermRW")])
def test_permission_preset_of_an_existing_file(session, existing, preset):
    path = os.path.join(session.fixture.root, "c.vol")
    make_volume(session, path)
    os.chmod(path, existing)
    p, d = open_part(session, path, modify=True)
    assert chosen_permission(d) == [preset]


def test_missing_file_preset_for_an_unprivileged_user(unprivileged_session):
    session = unprivileged_session
    p, d = open_part(session, os.path.join(session.fixture.home, "c.vol"))
    assert chosen_permission(d) == ["partPermNone"]


def test_modify_shows_only_the_permissions_and_changes_only_the_mode(session):
    path = os.path.join(session.fixture.root, "c.vol")
    make_volume(session, path)
    os.chmod(path, 0o640)
    before = read(path)
    p, d = open_part(session, path, modify=True)
    assert not any(d.get(w).managed for w in SIZE_WIDGETS)
    assert d.get(PART + ".OK").value == "OK" and d.get("partLabel").managed and d.get("partPermFrame").managed
    p.click(d.get("partPermRW"))
    d = p.wait_for("read/write chosen", lambda d: chosen_permission(d) == ["partPermRW"])
    p.click(d.get(PART + ".OK"))
    p.wait_for("dialog hidden", lambda d: not d.shown(PART))
    assert mode(path) == 0o666 and read(path) == before


def test_link_planted_at_the_volume_path_is_not_followed(session):
    fixture = os.path.join(session.fixture.root, "fixture")
    with open(fixture, "wb") as f:
        f.write(b"precious")
    os.chmod(fixture, 0o600)
    path = os.path.join(session.fixture.root, "c.vol")
    p, d = open_part(session, path)
    os.symlink(fixture, path)
    p.click(d.get(PART + ".OK"))
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value.startswith("Volume: %s: " % path)
    assert d.shown(PART) and read(fixture) == b"precious" and mode(fixture) == 0o600 and os.path.islink(path)


@pytest.mark.parametrize("kind", ["plain", "link", "directory"])
def test_modify_refuses_what_is_no_volume(session, kind):
    target = os.path.join(session.fixture.root, "target")
    with open(target, "wb") as f:
        f.write(b"\0" * 4096)
    os.chmod(target, 0o600)
    path = os.path.join(session.fixture.root, "c.vol")
    if kind == "plain":
        path = target
    elif kind == "link":
        make_volume(session, target)
        os.chmod(target, 0o600)
        os.symlink(target, path)
    else:
        os.mkdir(path, 0o700)
    p, d = open_part(session, path, modify=True)
    p.click(d.get("partPermRW"))
    d = p.wait_for("read/write chosen", lambda d: chosen_permission(d) == ["partPermRW"])
    p.click(d.get(PART + ".OK"))
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == '"%s" is not a virtual disk volume; it was left unchanged.' % path
    assert mode(target) == 0o600 and mode(path if kind != "link" else target) in (0o600, 0o700)


def vdisk_tokens(session, drives):
    """A token database whose DOS drive class holds the (name, drive name) pairs."""
    lines = ["$PRINTER", "$COM1", "$COM2", "$CUSTOM", "$DOSDRIVE"]
    for name, drivename in drives:
        lines.append("%s:%s.tok:Volume %s" % (name, name, name))
        with open("/usr/vexal/admin/%s.tok" % name, "w") as f:
            f.write("attachtype=drive\ndrivename=%s\n" % drivename)
    with open("/usr/vexal/admin/tokens", "w") as f:
        f.write("\n".join(lines) + "\n")


def test_vdiskdialog_offers_by_the_selected_path_and_deletes_only_the_volume(session):
    vols = session.fixture.dir("vols")
    existing, missing = os.path.join(vols, "there.vol"), os.path.join(vols, "missing.vol")
    make_volume(session, existing)
    relative = session.fixture.dir("home/vol")
    make_volume(session, os.path.join(relative, "c.vol"))
    vdisk_tokens(session, [("device", "/dev/sda1"), ("there", existing), ("missing", missing),
                           ("home", "H/vol/c.vol")])
    p = session.driver(["vdiskdialog"])
    d = p.wait_shown(VDISK)
    assert [i.value for i in d.list_items("vdiskList")] == ["Volume device", "Volume there", "Volume missing",
                                                            "Volume home"]
    buttons = ["vdiskCreate", "vdiskModify", "vdiskDelete"]
    assert not any(d.get(b).sensitive for b in buttons)
    for item, want in [("Volume device", [False, False, False]), ("Volume there", [False, True, True]),
                       ("Volume missing", [True, False, False]), ("Volume home", [False, True, True])]:
        p.click([i for i in d.list_items("vdiskList") if i.value == item][0])
        d = p.wait_for(item, lambda d: [i for i in d.list_items("vdiskList") if i.value == item][0].toggle)
        assert [d.get(b).sensitive for b in buttons] == want, item
    p.click([i for i in d.list_items("vdiskList") if i.value == "Volume there"][0])
    d = p.wait_for("there", lambda d: d.get("vdiskDelete").sensitive)
    p.click(d.get("vdiskDelete"))
    d = p.wait_shown(QUESTION)
    assert d.get(QUESTION + ".Message").value == \
        "Are you sure you want to delete\nthe selected virtual disk volume?"
    p.click(d.get(QUESTION + ".OK"))
    d = p.wait_for("only Create", lambda d: d.get("vdiskCreate").sensitive and not d.get("vdiskDelete").sensitive)
    assert not os.path.exists(existing) and os.path.exists(os.path.join(relative, "c.vol"))
    p.click(d.get(VDISK + ".OK"))
    assert p.wait_exit() == 0, p.stderr()[-3000:]


def test_vdiskdialog_delete_refuses_what_is_no_volume(session):
    plain = os.path.join(session.fixture.root, "plain.vol")
    with open(plain, "wb") as f:
        f.write(b"data")
    vdisk_tokens(session, [("plain", plain)])
    p = session.driver(["vdiskdialog"])
    d = p.wait_shown(VDISK)
    p.click(d.list_items("vdiskList")[0])
    d = p.wait_for("delete offered", lambda d: d.get("vdiskDelete").sensitive)
    p.click(d.get("vdiskDelete"))
    d = p.wait_shown(QUESTION)
    p.click(d.get(QUESTION + ".OK"))
    d = p.wait_shown(MESSAGE)
    assert "is not a virtual disk volume" in d.get(MESSAGE + ".Message").value
    assert read(plain) == b"data"
