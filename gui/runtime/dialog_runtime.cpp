/*
 * Ties records to widgets through the X context manager and creates and shows dialog shells.
 * saveContext makes one key on first use, stores the record under the widget's address and adds a
 * destroy callback that removes the entry; getContext looks it up with the same key.
 * attachContextToTree does this for a whole tree, so a callback on a widget in it can reach the
 * record. The entry does not own the record, whose memory is freed separately through
 * freeContextLater.
 */
#include "dialog_runtime.h"

#include <X11/IntrinsicP.h>
#include <X11/Xresource.h>
#include <Xm/DialogS.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_state.h"

namespace {

XContext contextKey = 0;

void forgetContext(Widget w, XtPointer, XtPointer) {
  XDeleteContext(XtDisplayOfObject(w), reinterpret_cast<XID>(w), contextKey);
}

void freeRecord(XtPointer record, XtIntervalId *) { free(record); }

void *keptBlock = nullptr;

}  // namespace

int saveContext(Widget w, void *record) {
  if (!w) return -1;
  if (contextKey == 0) contextKey = XUniqueContext();
  // A nonzero result means the entry was not stored, so no destroy callback is added.
  if (XSaveContext(XtDisplayOfObject(w), reinterpret_cast<XID>(w), contextKey, static_cast<XPointer>(record)) != 0)
    return -1;
  XtAddCallback(w, XmNdestroyCallback, forgetContext, nullptr);
  return 0;
}

void *getContext(Widget w) {
  XPointer record = nullptr;
  if (!w || contextKey == 0) return nullptr;
  if (XFindContext(XtDisplayOfObject(w), reinterpret_cast<XID>(w), contextKey, &record) != 0) return nullptr;
  return record;
}

void attachContextToTree(Widget root, void *record) {
  saveContext(root, record);
  if (XtIsComposite(root)) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(root, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i) attachContextToTree(children[i], record);
  }
  // Popup shells are kept in popup_list and not among the children. Gadgets have no core part,
  // hence the test.
  if (XtIsWidget(root))
    for (Cardinal i = 0; i < root->core.num_popups; ++i) attachContextToTree(root->core.popup_list[i], record);
}

void freeContextLater(Widget, XtPointer client_data, XtPointer) {
  // The timer fires from the event loop, so destroy callbacks that still use the record finish
  // first.
  XtAppAddTimeOut(orlamo.app, 0, freeRecord, client_data);
}

void *allocContext(size_t size, int keep) {
  if (keptBlock) {
    void *block = keptBlock;
    keptBlock = nullptr;
    return block;
  }
  void *block = calloc(1, size);
  if (keep) keptBlock = block;
  return block;
}

int showDialog(Widget w, XtGrabKind grab) {
  while (w && !XtIsShell(w)) w = XtParent(w);
  if (!w) return -1;
  if (XmIsDialogShell(w)) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i) {
      if (XtIsRectObj(children[i]) && XtClass(children[i]) != coreWidgetClass) {
        XtManageChild(children[i]);
        return 0;
      }
    }
  }
  XtPopup(w, grab);
  return 0;
}

XmFontList getFontList(const char *font_name) {
  XrmValue from, to;
  XmFontList list = nullptr;
  // The length includes the terminating null, as Xt string converters expect.
  from.size = static_cast<unsigned>(strlen(font_name) + 1);
  from.addr = const_cast<XPointer>(font_name);
  to.size = sizeof list;
  to.addr = reinterpret_cast<XPointer>(&list);
  XtConvertAndStore(orlamo.topLevel, XmRString, &from, XmRFontList, &to);
  return list;
}

XmString makeXmString(const char *text) { return XmStringCreateLocalized(const_cast<char *>(text)); }

Widget makeDialogShell(Widget parent, const char *name) {
  std::string shell = std::string(name) + "_shell";
  return XtVaCreatePopupShell(shell.c_str(), xmDialogShellWidgetClass, parent ? parent : orlamo.topLevel,
                              XmNtitle, name, XmNunitType, XmPIXELS, XmNallowShellResize, True, nullptr);
}
