# Terminal set-up through terminfo, scan-code escapes, string helpers.
find_library(VEXAL_TINFO_LIBRARY NAMES tinfo ncurses REQUIRED)
add_library(vexal_termsetup STATIC termsetup/termsetup.cpp termsetup/vxlstring.cpp)
target_link_libraries(vexal_termsetup PUBLIC vexal_headers ${VEXAL_TINFO_LIBRARY})
target_link_libraries(vexalcommon INTERFACE vexal_termsetup)

vexal_gtest(termsetup_test LABEL lib
  SOURCES test/termsetup_test.cpp test/child_run.cpp test/kcs_fixture.cpp
  LIBS vexal_termsetup)
