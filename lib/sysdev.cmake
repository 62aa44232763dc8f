# System-device request library.
add_library(vexal_sysdev STATIC ${CMAKE_CURRENT_LIST_DIR}/sysdev/sysdev.cpp)
target_link_libraries(vexal_sysdev PUBLIC vexal_headers)
target_link_libraries(vexalcommon INTERFACE vexal_sysdev)

vexal_gtest(sysdev_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/sysdev_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test/fake_sysnode.cpp
  LIBS vexal_sysdev)
