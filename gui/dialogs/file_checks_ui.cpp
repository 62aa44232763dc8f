// The checks of the browsers' OK, with their error boxes.
#include <cstring>

#include "runtime/error_boxes.h"
#include "base/file_checks.h"
#include "base/gui_text.h"
#include "standard_dialogs.h"
#include "vxllog.h"

int checkFileOpen(Widget parent, const char *path, int open_flags) {
  int err = 0;
  switch (checkFileUsable(path, open_flags, &err)) {
    case PathCheck::usable:
      return 0;
    case PathCheck::missing:
      errorBox(parent, guiText.GUI_FILE_DOESNT_EXIST_MSG);
      return -1;
    case PathCheck::directory:
      errorBox(parent, guiText.GUI_FILE_IS_DIR_MSG);
      return -1;
    default:
      debug_printf("Open %s failed: errno = %d\n", path, err);
      errorBox(parent, guiText.GUI_PERMISSION_DENIED);
      return -1;
  }
}

int checkDirectory(Widget parent, const char *path) {
  switch (checkDirectoryUsable(path)) {
    case PathCheck::usable:
      return 0;
    case PathCheck::missing:
      errorBox(parent, guiText.GUI_DIR_DOESNT_EXIST);
      return -1;
    default:
      errorBox(parent, guiText.GUI_NOT_DIR);
      return -1;
  }
}
