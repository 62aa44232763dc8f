// "localedialog": the system-wide national settings of the sessions (country,
// DOS keyboard, DOS code page, Windows code set), chosen from the locale data
// file and, for root, saved into the defaults file.
#include <Xm/Form.h>
#include <Xm/LabelG.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "admin_dialogs.h"
#include "base/gui_text.h"
#include "base/locale_data.h"
#include "base/locale_defaults.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "dialogs/standard_dialogs.h"
#include "session/window_parts.h"
#include "vxlenv.h"

namespace {

// Shows the locale table as a list and lets root save one record's settings. Each showing has its
// own LocaleDialog record, which the widget callbacks find through the widget context and which
// the shell's destruction deletes. The table is loaded first, then the widgets are built, the list
// is filled and the entry from the defaults file is selected. That selection runs the same
// callback as a user's click, which fills the country, code page and keyboard fields. On OK the
// values are read back from the menus and written to the defaults file.
constexpr int kLocaleHelp = 16;

struct LocaleDialog {
  Widget shell, localedialog, form1, localeLabelG, localeWindow, localeList, labelGadget1, countryLabel,
      codepageSubmenu, codepageMain, codepageAlt, codepageMenu, keyboardSubmenu, keyboardItem[LOCALE_KEYBOARDS],
      keyboardMenu;
  Widget parent;
  // List position p shows record p - 1, so the table must keep its order and size once the list is
  // filled.
  std::vector<localeRecord> table;
  int chosen = -1;      // the selected record
  int foundIndex = 0;   // the record the defaults file named (0: none)
  LocaleDefaults read;  // what the defaults file holds
};

// The result can be null, and the callbacks check it before use.
LocaleDialog *recordOf(Widget w) { return static_cast<LocaleDialog *>(getContext(w)); }

// The number is stored beside the label as user data, so chosenNumber can read it back without
// parsing text.
void setCodepageEntry(Widget entry, int codepage) {
  setLabelText(entry, std::to_string(codepage).c_str());
  XtVaSetValues(entry, XmNuserData, static_cast<XtPointer>(reinterpret_cast<void *>(intptr_t{codepage})), nullptr);
}

void initLocale(LocaleDialog *d, int index) {
  const localeRecord &r = d->table[static_cast<size_t>(index)];
  // Entries hidden for an earlier record must come back before the new labels are set. With r.num
  // = 2, entries 0 and 1 get labels and entry 2 is hidden again.
  for (int k = 0; k < LOCALE_KEYBOARDS; ++k) XtManageChild(d->keyboardItem[k]);
  // The menu is moved to the first entry before any is hidden, so it does not go on showing a
  // choice from the previous record.
  setMenuHistory(d->keyboardMenu, d->keyboardItem[0]);
  for (int k = 0; k < LOCALE_KEYBOARDS; ++k) {
    if (k < r.num)
      setLabelText(d->keyboardItem[k], r.keyboards[k]);
    else
      XtUnmanageChild(d->keyboardItem[k]);
  }
}

void localeSelected(Widget list, XtPointer, XtPointer call_data) {
  LocaleDialog *d = recordOf(list);
  auto *cbs = static_cast<XmListCallbackStruct *>(call_data);
  // Motif counts list positions from 1, so position 1 is record 0 and a position equal to the
  // table size is the last valid one.
  if (!d || cbs->item_position < 1 || cbs->item_position > static_cast<int>(d->table.size())) return;
  int index = cbs->item_position - 1;
  d->chosen = index;
  XtVaSetValues(list, XmNuserData, static_cast<XtPointer>(reinterpret_cast<void *>(intptr_t{index})), nullptr);
  const localeRecord &r = d->table[static_cast<size_t>(index)];
  setLabelText(d->countryLabel, std::to_string(r.country).c_str());
  setCodepageEntry(d->codepageMain, r.codepage);
  setCodepageEntry(d->codepageAlt, r.second_codepage);
  initLocale(d, index);
  // Record 0 stands for no settings, as chosenValues returns empty values for it, so there is
  // nothing to adjust in the menus even for root.
  bool editable = index != 0 && orlamo.isRoot;
  XtSetSensitive(d->keyboardMenu, editable);
  XtSetSensitive(d->codepageMenu, editable);
}

void localeGetOption(LocaleDialog *d) {
  // On failure nothing is selected and chosen stays -1, which makes saveLocale return without
  // writing until the user picks an entry.
  if (!readLocaleDefaults(VEXAL_DEFAULTS_FILE, &d->read)) {
    printf("Can't open %s\n", VEXAL_DEFAULTS_FILE);
    fflush(stdout);
    return;
  }
  // The first record with the country wins. Where several records share a country, the later ones
  // are not preselected.
  int found = -1;
  for (size_t i = 0; i < d->table.size() && found < 0; ++i)
    if (d->table[i].country == d->read.country) found = static_cast<int>(i);
  if (found < 0) return;
  // True makes the list call localeSelected, which sets chosen and resets both menus to the
  // record's first choices. The saved keyboard and code page must therefore be applied after this
  // line.
  XmListSelectPos(d->localeList, found + 1, True);
  XmListSetPos(d->localeList, found + 1);
  if (found == 0) return;
  d->foundIndex = found;
  const localeRecord &r = d->table[static_cast<size_t>(found)];
  // The first keyboard remains the choice when the saved name is not among those of the record.
  Widget keyboard = d->keyboardItem[0];
  for (int k = 0; k < r.num; ++k)
    if (d->read.keyboard == r.keyboards[k]) keyboard = d->keyboardItem[k];
  setMenuHistory(d->keyboardMenu, keyboard);
  // A saved code page that matches neither entry falls back to the main one. For a record with 850
  // and 437, a saved 437 picks the second entry and 852 picks the first.
  setMenuHistory(d->codepageMenu, d->read.codepage == r.second_codepage ? d->codepageAlt : d->codepageMain);
}

// Gives 0 when the menu has no current entry or the entry carries no number.
int chosenNumber(Widget option_menu) {
  Widget entry = nullptr;
  XtVaGetValues(option_menu, XmNmenuHistory, &entry, nullptr);
  XtPointer data = nullptr;
  if (entry) XtVaGetValues(entry, XmNuserData, &data, nullptr);
  return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

// The values of the chosen record; all empty for record 0.
LocaleValues chosenValues(LocaleDialog *d) {
  LocaleValues v;
  // Covers both no selection (-1) and record 0.
  if (d->chosen <= 0) return v;
  const localeRecord &r = d->table[static_cast<size_t>(d->chosen)];
  v.country = std::to_string(r.country);
  // Without keyboards all entries are hidden but the menu history still points to entry 0, so its
  // old label must not be read.
  if (r.num > 0) {
    Widget entry = nullptr;
    XtVaGetValues(d->keyboardMenu, XmNmenuHistory, &entry, nullptr);
    char *text = entry ? labelText(entry) : nullptr;
    v.keyboard = text ? text : "";
    // The label text belongs to the caller; XtFree accepts null, so the case without a text needs
    // no test.
    XtFree(text);
  }
  // The dialog has no field for the Windows code set, so a saved value is kept as long as the
  // record from the file stays chosen. With 1252 in the file and 1250 in that record the result is
  // "pc1252"; choosing another record takes that record's number.
  bool kept = d->chosen == d->foundIndex && d->read.win_codeset > 0;
  v.win_codeset = "pc" + std::to_string(kept ? d->read.win_codeset : r.win_codeset);
  v.codepage = "pc" + std::to_string(chosenNumber(d->codepageMenu));
  return v;
}

void saveLocale(Widget box, XtPointer, XtPointer) {
  LocaleDialog *d = recordOf(box);
  if (!d || !orlamo.isRoot || d->chosen < 0) return;
  if (saveLocaleDefaults(VEXAL_DEFAULTS_FILE, chosenValues(d)) != 0) errnoBox(d->parent, "Cannot Save Changes");
}

void build(LocaleDialog *d, Widget parent) {
  d->shell = makeDialogShell(parent, "localedialog");
  XmString title = makeXmString(guiText.GUI_LOCALE_OPTIONS), ok = makeXmString(guiText.GUI_OK),
           cancel = makeXmString(guiText.GUI_CANCEL), help = makeXmString(guiText.GUI_HELP);
  d->localedialog = XtVaCreateWidget("localedialog", xmMessageBoxWidgetClass, d->shell, XmNdialogType,
                                     XmDIALOG_TEMPLATE, XmNdialogTitle, title, XmNdialogStyle,
                                     XmDIALOG_FULL_APPLICATION_MODAL, XmNokLabelString, ok, XmNcancelLabelString,
                                     cancel, XmNhelpLabelString, help, XmNbuttonFontList,
                                     getFontList(orlamo.labelFont), nullptr);
  for (XmString s : {title, ok, cancel, help}) XmStringFree(s);
  setDialogFonts(d->localedialog);
  XtAddCallback(d->localedialog, XmNokCallback, saveLocale, nullptr);
  XtAddCallback(d->localedialog, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kLocaleHelp}));
  d->form1 = XtVaCreateManagedWidget("form1", xmFormWidgetClass, d->localedialog, XmNfractionBase, 100, nullptr);
  d->localeLabelG = makeLabel(d->form1, "localeLabelG", "Locale");
  XtVaSetValues(d->localeLabelG, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
  // The form counts in hundredths, so the list takes the left 60 percent of the width and the
  // fields to its right are attached to it.
  d->localeWindow = XtVaCreateManagedWidget(
      "localeWindow", xmScrolledWindowWidgetClass, d->form1, XmNscrollingPolicy, XmAPPLICATION_DEFINED,
      XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, d->localeLabelG, XmNleftAttachment, XmATTACH_FORM,
      XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 60, XmNbottomAttachment, XmATTACH_FORM, nullptr);
  d->localeList = XtVaCreateManagedWidget("localeList", xmListWidgetClass, d->localeWindow, XmNvisibleItemCount, 9,
                                          XmNselectionPolicy, XmBROWSE_SELECT, XmNfontList,
                                          getFontList(orlamo.labelFont), nullptr);
  XtAddCallback(d->localeList, XmNbrowseSelectionCallback, localeSelected, nullptr);

  d->labelGadget1 = makeLabel(d->form1, "labelGadget1", "Country");
  XtVaSetValues(d->labelGadget1, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, d->localeLabelG,
                XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, d->localeWindow, XmNleftOffset, 10, nullptr);
  d->countryLabel = makeLabel(d->form1, "countryLabel", "39");
  XtVaSetValues(d->countryLabel, XmNtopAttachment, XmATTACH_OPPOSITE_WIDGET, XmNtopWidget, d->labelGadget1,
                XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, d->labelGadget1, XmNleftOffset, 10, nullptr);
  d->codepageMenu = makeOptionMenu(d->form1, "codepageMenu", "Codepage", "codepageSubmenu", &d->codepageSubmenu);
  d->codepageMain = makeMenuEntry(d->codepageSubmenu, "codepageMain", "850");
  d->codepageAlt = makeMenuEntry(d->codepageSubmenu, "codepageAlt", "437");
  XtVaSetValues(d->codepageMenu, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, d->labelGadget1, XmNtopOffset,
                10, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, d->localeWindow, XmNleftOffset, 5, nullptr);
  d->keyboardMenu = makeOptionMenu(d->form1, "keyboardMenu", "Keyboard", "keyboardSubmenu", &d->keyboardSubmenu);
  // Placeholder labels; initLocale replaces or hides them when a record is selected.
  const char *initial[LOCALE_KEYBOARDS] = {"fr:id/xxx", "fr:id/120", "fr:id/189"};
  for (int k = 0; k < LOCALE_KEYBOARDS; ++k) {
    std::string name = "keyboardItem" + std::to_string(k);
    d->keyboardItem[k] = makeMenuEntry(d->keyboardSubmenu, name.c_str(), initial[k]);
  }
  XtVaSetValues(d->keyboardMenu, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, d->codepageMenu, XmNtopOffset,
                10, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, d->localeWindow, XmNleftOffset, 5, nullptr);
  attachContextToTree(d->shell, d);
  // From here on the shell owns the record: destroying the shell deletes it together with its
  // table.
  XtAddCallback(d->shell, XmNdestroyCallback, [](Widget, XtPointer data, XtPointer) {
    delete static_cast<LocaleDialog *>(data);
  }, d);
}

// The table from the data file of the installed-files directory; false after
// its error box, or silently when the directory is not usable.
bool loadLocaleData(LocaleDialog *d) {
  const char *dir = getSTATICVEXAL();
  if (!dir) return false;
  std::string path = std::string(dir) + "/" + LOCALE_DATA_FILE;
  if (readLocaleData(path.c_str(), &d->table, nullptr) != 0) {
    std::string text = "Can't open locale data file: " + path;
    errorBox(d->parent, text.c_str());
    return false;
  }
  return true;
}

}  // namespace

Widget showLocaledialog(Widget parent) {
  auto *d = new LocaleDialog();
  // Set before loading, because loadLocaleData needs the parent for its error box.
  d->parent = parent ? parent : orlamo.topLevel;
  if (!loadLocaleData(d)) {
    // No widget refers to the record yet, so it is deleted here; after build this would lead to a
    // second delete when the shell is destroyed.
    delete d;
    return nullptr;
  }
  build(d, d->parent);
  for (const localeRecord &r : d->table) {
    XmString s = makeXmString(r.name);
    // Position 0 appends at the end, which keeps the list in table order.
    XmListAddItemUnselected(d->localeList, s, 0);
    XmStringFree(s);
  }
  // Needs the filled list, since it selects by position.
  localeGetOption(d);
  // Other users can see the current settings but can neither change nor save them.
  if (!orlamo.isRoot) {
    for (Widget w : {XmMessageBoxGetChild(d->localedialog, XmDIALOG_OK_BUTTON), d->localeList, d->codepageMenu,
                     d->keyboardMenu})
      XtSetSensitive(w, False);
  }
  XtManageChild(d->localedialog);
  Dimension menu_width = 0, height = 0;
  // Sizes are read after managing, when the layout is settled. A code page menu 150 pixels wide
  // gives a dialog and minimum width of 600; the height is read after the width is set, as it may
  // depend on it.
  XtVaGetValues(d->codepageMenu, XmNwidth, &menu_width, nullptr);
  XtVaSetValues(d->localedialog, XmNwidth, 4 * menu_width, nullptr);
  XtVaGetValues(d->localedialog, XmNheight, &height, nullptr);
  XtVaSetValues(d->shell, XmNminWidth, 4 * menu_width, XmNminHeight, height, nullptr);
  return d->localedialog;
}
