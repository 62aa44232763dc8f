"""The device editor's small dialogs (new token, range, prompt) through their
test driver, under Xvfb."""
import os

from xharness import replace_text

MESSAGE = "message_shell.message"
NEW = "newtokendialog_shell.newtokendialog"
RANGE = "rangedialog_shell.rangedialog"
PROMPT = "prompt_shell.prompt"


def driver(session, *args):
    return session.start(list(args), os.environ["TOKEN_DIALOG_DRIVER"])


def dismiss_error(p, text):
    d = p.wait_shown(MESSAGE)
    assert d.get(MESSAGE + ".Message").value == text
    p.click(d.get(MESSAGE + ".OK"))
    return p.wait_for("error gone", lambda d: not d.shown(MESSAGE))


def instruction(d):
    """The instruction label's text; the dump leaves out its tab components."""
    return d.get("labelGadget1").value


def test_new_token_by_class_keeps_its_text_and_reports_the_attach_type(session):
    p = driver(session, "newtoken", "4", "1", "0")
    d = p.wait_shown(NEW)
    assert instruction(d) == "Type in a token name to be used for the new drive definition.\nThen press OK."
    assert not d.shown("newTokenAttachType") and not d.shown("prtTokenAttachType")
    p.type(d.get("newTokenText"), "_disk1")
    d = p.wait_for("typed", lambda d: d.get("newTokenText").value == "disk1")
    p.click(d.get(NEW + ".OK"))
    d = p.wait_for("COM class", lambda d: d.shown(NEW) and d.shown("newTokenAttachType"))
    assert instruction(d) == ("Type in a token name to be used for the new device definition.\n"
                              "Select Direct Attach or Virtual Attach.\nThen press OK.")
    assert d.get("newTokenText").value == "disk1", "the field keeps the text of its previous use"
    assert d.get("newTokenAttachDirect").toggle and not d.get("newTokenAttachOther").toggle
    assert d.get("newTokenAttachOther").value == "Virtual Attach"
    p.click(d.get("newTokenAttachOther"))
    d = p.wait_for("virtual chosen", lambda d: d.get("newTokenAttachOther").toggle)
    p.click(d.get(NEW + ".OK"))
    d = p.wait_for("printer class", lambda d: d.shown(NEW) and d.get("labelGadget1").value.startswith(
        "Type in a token name to be used for the new printer"))
    assert not d.shown("newTokenAttachType")
    d = replace_text(p, d, "newTokenText", "")
    p.click(d.get(NEW + ".OK"))
    p.wait_for("hidden", lambda d: not d.shown(NEW))
    assert p.stdout_lines() == ["chosen disk1 4 2", "chosen disk1 1 1", "cancelled"]


def test_new_token_name_takes_twelve_characters_and_a_pasted_underscore(session):
    p = driver(session, "newtoken", "0", "3", "--paste", "lp_1")
    d = p.wait_for("pasted", lambda d: d.shown(NEW) and d.get("newTokenText").value == "lp_1")
    p.click(d.get(NEW + ".OK"))
    d = p.wait_for("custom class", lambda d: d.shown(NEW) and d.shown("newTokenAttachType"))
    d = replace_text(p, d, "newTokenText", "abcdefghijkl")
    p.type(d.get("newTokenText"), "m")
    d = p.wait_for("still twelve", lambda d: d.get("newTokenText").value == "abcdefghijkl")
    p.click(d.get(NEW + ".Cancel"))
    p.wait_for("hidden", lambda d: not d.shown(NEW))
    assert p.stdout_lines() == ["chosen lp_1 0 3", "cancelled"]


def test_range_dialog_checks_each_bound(session):
    p = driver(session, "range", "Enter new value:", "0", "7ff")
    d = p.wait_shown(RANGE)
    assert d.get("rangeLabel").value == "Enter new value:"
    assert d.get("rangeLBLabel").value == "Lower Bound (0 - 7ff)    "
    assert d.get("rangeUBLabel").value == "Upper Bound (0 - 7ff)    "
    assert (d.get("rangeLBtext").value, d.get("rangeUBtext").value) == ("0", "7ff")
    d = replace_text(p, d, "rangeLBtext", "80")
    p.type(d.get("rangeLBtext"), "g0")
    d = p.wait_for("g refused", lambda d: d.get("rangeLBtext").value == "800")
    p.click(d.get(RANGE + ".OK"))
    d = dismiss_error(p, "Lowerbound out of Range")
    assert d.shown(RANGE)
    d = replace_text(p, d, "rangeLBtext", "3f8")
    d = replace_text(p, d, "rangeUBtext", "3f0")
    p.click(d.get(RANGE + ".OK"))
    d = dismiss_error(p, "Upperbound out of Range")
    assert d.shown(RANGE)
    assert d.get("rangeUBLabel").value == "Upper Bound (3f8 - 7ff)"
    d = replace_text(p, d, "rangeUBtext", "3f8")
    p.click(d.get(RANGE + ".OK"))
    p.wait_for("hidden", lambda d: not d.shown(RANGE))
    assert p.stdout_lines() == ["range   3f8 -   3f8"]


def test_prompt_passes_the_first_word(session):
    p = driver(session, "prompt", "Enter new value:")
    d = p.wait_shown(PROMPT)
    assert d.get(PROMPT + ".Selection").value == "Enter new value:"
    assert not d.shown(PROMPT + ".Help")
    p.click(d.get(PROMPT + ".OK"))
    d = dismiss_error(p, "Invalid Items.")
    assert d.shown(PROMPT), "an empty word keeps the prompt"
    d = replace_text(p, d, PROMPT + ".Text", "  first second")
    p.click(d.get(PROMPT + ".OK"))
    p.wait_for("hidden", lambda d: not d.shown(PROMPT))
    assert p.stdout_lines() == ["word first"]


def test_prompt_stays_open_when_its_callback_refuses(session):
    p = driver(session, "prompt", "Enter new value:", "--refuse")
    d = p.wait_shown(PROMPT)
    d = replace_text(p, d, PROMPT + ".Text", "word")
    p.click(d.get(PROMPT + ".OK"))
    d = p.wait_shown(PROMPT)
    p.click(d.get(PROMPT + ".Cancel"))
    p.wait_for("hidden", lambda d: not d.shown(PROMPT))
    assert p.stdout_lines() == ["word word", "cancelled"]


IRQS = "customTestList"
REMAP = "customTestVirtList"


def items(d, name):
    value = d.get(name).value
    return value.split("|") if value else []


def enter_word(p, word):
    d = p.wait_shown(PROMPT)
    d = replace_text(p, d, PROMPT + ".Text", word)
    p.click(d.get(PROMPT + ".OK"))


def enter_range(p, lower, upper):
    d = p.wait_shown(RANGE)
    d = replace_text(p, d, "rangeLBtext", lower)
    d = replace_text(p, d, "rangeUBtext", upper)
    p.click(d.get(RANGE + ".OK"))


def select_item(p, d, name, position):
    item = [w for w in d.list_items(name) if w.path.endswith(".item%d" % position)][0]
    p.click(item)


def remap_first(p, d, prompt_label):
    """Selects the first entry and presses Remap: the prompt asks with the label."""
    select_item(p, d, IRQS, 1)
    d = p.wait_for("first selected", lambda d: items(d, IRQS)[0].startswith("["))
    assert d.get("customTestRemap").sensitive and d.get("customTestRemap").value == "Remap"
    p.click(d.get("customTestRemap"))
    d = p.wait_shown(PROMPT)
    assert d.get(PROMPT + ".Selection").value == prompt_label


def test_irq_frame_adds_checked_values_and_remaps_to_the_physical_list(session):
    p = driver(session, "frame", "1", "--remap", "--items", "5")
    d = p.wait_shown("frame_shell.frameForm")
    assert d.get("customTestVirtLabel").value == "Virtual"
    assert d.get("customTestPhysLabel").value == "Physical Remapping"
    assert items(d, IRQS) == ["5"] and items(d, REMAP) == []
    assert d.get("customTestAdd").sensitive
    assert not d.get("customTestRemove").sensitive and not d.get("customTestRemap").sensitive
    p.click(d.get("customTestAdd"))
    for invalid in ("8", "14"):
        enter_word(p, invalid)
        dismiss_error(p, "Invalid Value")
    enter_word(p, "5")
    dismiss_error(p, "Duplicate Item")
    enter_word(p, "10")
    d = p.wait_for("10 added", lambda d: not d.shown(PROMPT) and items(d, IRQS) == ["5", "10"])
    remap_first(p, d, "Remaps virtual 5 to physical (dec):")
    enter_word(p, "14")
    dismiss_error(p, "Invalid Value")
    enter_word(p, "10")
    d = p.wait_for("remapped", lambda d: not d.shown(PROMPT) and items(d, REMAP) == ["[10]", " "])
    assert d.get("customTestRemap").value == "Unmap"
    p.click(d.get("customTestRemap"))
    d = p.wait_for("unmapped", lambda d: items(d, REMAP) == ["[ ]", " "])
    assert d.get("customTestRemap").value == "Remap"
    p.click(d.get("customTestRemove"))
    d = p.wait_for("removed", lambda d: items(d, IRQS) == ["10"] and items(d, REMAP) == [" "])
    assert not d.get("customTestRemove").sensitive
    assert p.stdout_lines() == ["modified"] * 4


def test_a_seventeenth_irq_is_refused(session):
    p = driver(session, "frame", "1", "--items", ";".join(str(n) for n in range(16)))
    d = p.wait_shown("frame_shell.frameForm")
    assert not d.has("customTestVirtList"), "a frame without remap list"
    p.click(d.get("customTestAdd"))
    dismiss_error(p, "Can not have more than 16 IRQs.")
    assert not p.dump().shown(PROMPT)


def test_port_frame_checks_duplicates_overlaps_and_remap_bounds(session):
    p = driver(session, "frame", "20", "--remap", "--items", "  300 -   31f")
    d = p.wait_shown("frame_shell.frameForm")
    p.click(d.get("customTestAdd"))
    enter_range(p, "3f8", "3ff")
    d = p.wait_for("3f8-3ff added", lambda d: not d.shown(RANGE) and len(items(d, IRQS)) == 2)
    p.click(d.get("customTestAdd"))
    enter_range(p, "3f8", "3ff")
    dismiss_error(p, "Duplicate Item")
    enter_range(p, "3f0", "3f9")
    dismiss_error(p, "Range Overlapped")
    enter_range(p, "2e8", "2e8")
    d = p.wait_for("2e8 added", lambda d: not d.shown(RANGE) and len(items(d, IRQS)) == 3)
    assert items(d, IRQS) == ["  300 -   31f", "  3f8 -   3ff", "  2e8"]
    remap_first(p, d, "Remaps virtual 0x300 to physical (hex):")
    enter_word(p, "7f0")
    dismiss_error(p, "Range out of bound")
    enter_word(p, "340")
    d = p.wait_for("remapped", lambda d: not d.shown(PROMPT) and items(d, REMAP) == ["[  340 -   35f]", " ", " "])
    assert p.stdout_lines() == ["modified"] * 3


def test_memory_range_with_equal_bounds_is_refused(session):
    p = driver(session, "frame", "24")
    d = p.wait_shown("frame_shell.frameForm")
    p.click(d.get("customTestAdd"))
    d = p.wait_shown(RANGE)
    assert d.get("rangeLBLabel").value == "Lower Bound (c0000 - effff)    "
    enter_range(p, "c8000", "c8000")
    dismiss_error(p, "Invalid Value")
    enter_range(p, "c8000", "cffff")
    p.wait_for("added", lambda d: not d.shown(RANGE) and items(d, IRQS) == ["c8000 - cffff"])
    assert p.stdout_lines() == ["modified"]


def choose_entry(p, d, menu, entry):
    """Opens the option menu and activates the entry."""
    p.click(d.get(menu + ".OptionButton"))
    d = p.wait_for(entry + " offered", lambda d: any(w.managed and d.shell_of(w).managed for w in d.find(entry)))
    p.click([w for w in d.find(entry) if d.shell_of(w).managed][0])
    return p.wait_for(entry + " chosen", lambda d: not d.shell_of(d.find(entry)[0]).managed)


FRAMES = ["customIRQFrame", "customDMAFrame", "customIOPortFrame", "customMMFrame", "customUMBFrame"]


def shown_frames(d):
    return [f for f in FRAMES if d.shown(f)]


def test_configuration_menu_shows_only_the_chosen_frame(session):
    p = driver(session, "custom")
    d = p.wait_shown("frame_shell.customForm")
    assert shown_frames(d) == ["customIRQFrame"]
    assert d.get("customConfigMenu.OptionButton").value == "IRQ"
    d = choose_entry(p, d, "customConfigMenu", "customConfigMM")
    d = p.wait_for("memory frame", lambda d: shown_frames(d) == ["customMMFrame"])
    assert d.shown("customMMVirtList") and d.shown("customMMRemap")
    d = choose_entry(p, d, "customConfigMenu", "customConfigUMB")
    p.wait_for("upper memory frame", lambda d: shown_frames(d) == ["customUMBFrame"])


def test_configuration_menu_of_a_vpippi_token_hides_the_remap_lists(session):
    p = driver(session, "custom", "--vpippi")
    d = p.wait_shown("frame_shell.customForm")
    assert shown_frames(d) == ["customIRQFrame"]
    assert not d.shown("customIRQVirtList") and not d.shown("customIRQRemap") and d.shown("customIRQList")
    d = choose_entry(p, d, "customConfigMenu", "customConfigIOPort")
    d = p.wait_for("port frame", lambda d: shown_frames(d) == ["customIOPortFrame"])
    assert not d.shown("customIOPortVirtList") and not d.shown("customIOPortPhysLabel")


def test_range_frame_of_an_unprivileged_user_changes_nothing(unprivileged_session):
    p = driver(unprivileged_session, "frame", "1", "--remap", "--items", "5", "--remapped", "10")
    d = p.wait_shown("frame_shell.frameForm")
    assert items(d, IRQS) == ["5"] and items(d, REMAP) == ["10"]
    assert not d.get("customTestAdd").sensitive
    select_item(p, d, IRQS, 1)
    d = p.wait_for("selected", lambda d: items(d, IRQS) == ["[5]"])
    assert d.get("customTestRemap").value == "Unmap"
    assert not d.get("customTestRemove").sensitive and not d.get("customTestRemap").sensitive
    assert p.stdout_lines() == []
