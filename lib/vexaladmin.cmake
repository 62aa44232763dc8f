# Device tokens: the tokens file reader, the detail-file parser and validation.
add_library(vexal_admin STATIC
  vexaladmin/adm_mem.cpp vexaladmin/adm_read.cpp vexaladmin/adm_parse.cpp vexaladmin/adm_val.cpp)
target_link_libraries(vexal_admin PUBLIC vexal_headers vexal_config vexal_log vexal_kmf vexal_printmsg)
target_link_libraries(vexalcommon INTERFACE vexal_admin)

vexal_gtest(vexaladmin_test LABEL lib
  SOURCES test/vexaladmin_test.cpp test/cfg_test_support.cpp test/fake_sysnode.cpp
  LIBS vexal_admin)

vexal_gtest(vexaladmin_db_test LABEL lib ISOLATED
  SOURCES test/vexaladmin_db_test.cpp test/cfg_test_support.cpp test/fake_sysnode.cpp
  LIBS vexal_admin)
target_compile_definitions(vexaladmin_db_test PRIVATE
  VEXAL_TOKEN_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/test/fixtures/tokens")
