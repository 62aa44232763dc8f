# Log stream of a program.
add_library(vexal_log STATIC log/vxllog.cpp)
target_link_libraries(vexal_log PUBLIC vexal_headers vexal_vxlenv)
target_link_libraries(vexalcommon INTERFACE vexal_log)

vexal_gtest(log_test LABEL lib
  SOURCES test/log_test.cpp
  LIBS vexal_log)
