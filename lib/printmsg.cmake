# Message printer: printmsg, the message window, the wait for Enter, the save file.
add_library(vexal_printmsg STATIC
  printmsg/printmsg.cpp printmsg/notebox.cpp printmsg/block.cpp printmsg/savefile.cpp
  printmsg/serious.cpp printmsg/trace.cpp printmsg/tool_texts.cpp)
target_link_libraries(vexal_printmsg PUBLIC vexal_headers vexal_kmf vexal_log vexal_vxlenv)
target_link_libraries(vexalcommon INTERFACE vexal_printmsg)

# Isolated: fills /usr/lib/vexal with the catalogue and the message window stand-in.
vexal_gtest(printmsg_test LABEL lib ISOLATED
  SOURCES test/printmsg_test.cpp
  LIBS vexal_printmsg)
target_compile_definitions(printmsg_test PRIVATE
  NOTEBOX="$<TARGET_FILE:notebox>"
  CATALOGUE="${VEXAL_CATALOGUE_DIR}/vexalmsg/En.kmf"
  KMF_FIXTURES="${kmf_fixture_dir}")
add_dependencies(printmsg_test notebox catalogue_vexalmsg kmf_fixtures)
