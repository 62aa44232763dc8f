# Message printer: printmsg, the message window, the wait for Enter, the save file.
add_library(vexal_printmsg STATIC
  printmsg/printmsg.cpp printmsg/notebox.cpp printmsg/block.cpp printmsg/savefile.cpp
  printmsg/serious.cpp printmsg/trace.cpp)
target_link_libraries(vexal_printmsg PUBLIC vexal_headers vexal_kmf vexal_log vexal_vxlenv)
target_link_libraries(vexalcommon INTERFACE vexal_printmsg)
