# System-device request library.
add_library(sysdev STATIC ${CMAKE_CURRENT_LIST_DIR}/sysdev/sysdev.cpp)
target_link_libraries(sysdev PUBLIC vexal_headers)
target_link_libraries(vexalcommon INTERFACE sysdev)

vexal_gtest(sysdev_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/sysdev_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test/fake_sysnode.cpp
  LIBS sysdev ${CMAKE_DL_LIBS})
