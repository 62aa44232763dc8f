"""The program's texts on screen: the defaults without a catalogue, and a
catalogue made with the project's catalogue compiler."""
import os
import shutil

CATALOGUE_LINK = "/usr/lib/vexal/vexalmsg"


def replace_catalogue(directory):
    """Puts the catalogue directory (or none) where the program looks for it."""
    if os.path.islink(CATALOGUE_LINK) or os.path.isfile(CATALOGUE_LINK):
        os.unlink(CATALOGUE_LINK)
    elif os.path.isdir(CATALOGUE_LINK):
        shutil.rmtree(CATALOGUE_LINK)
    if directory:
        os.makedirs(CATALOGUE_LINK)
        catalogue = os.path.join(directory, "vexalmsg", "En.kmf")
        for lang in ("En", "8859"):
            shutil.copy(catalogue, os.path.join(CATALOGUE_LINK, lang + ".kmf"))


def test_without_a_catalogue_every_widget_shows_its_default(session):
    replace_catalogue(None)
    session.fixture.add_config("dos.cfd")
    p = session.start([])
    d = p.wait_shown("config_shell.config")
    assert d.get("configModifyButton").value == "OK"
    assert d.get("configDeleteButton").value == "Delete"
    assert d.get("configCancelButton").value == "Exit"
    assert d.get("configHelpButton").value == "Help"
    assert d.get("configInstLabel").value == "Select one of the following and then press OK"
    p.click(d.get("configCancelButton"))
    assert p.wait_exit() == 0
    notes = [l.split()[1] for l in p.stderr().splitlines() if l.startswith("kmf_get_message ")]
    assert len(notes) == 228 and len(set(notes)) == 228


def test_catalogue_texts_are_cut_by_kind(session):
    replace_catalogue(os.environ["GUI_FIXTURE_CATALOGUES"])
    session.fixture.add_config("a.cfd")
    p = session.start([])
    d = p.wait_shown("config_shell.config")
    sixty = "Sixty characters of label text, longer than a label holds..."
    assert d.get("configModifyButton").value == sixty[:39]
    assert d.get("configInstLabel").value == sixty
    item = [i for i in d.list_items("configList") if i.value.endswith(": a")][0]
    p.click(item)
    d = p.wait_for("a selected", lambda d: d.get("configDeleteButton").sensitive)
    p.click(d.get("configDeleteButton"))
    d = p.wait_shown("question_shell.question")
    assert d.get("question_shell.question.Message").value == "Soll \"a\" wirklich entfernt werden?"
