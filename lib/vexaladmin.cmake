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

# Changing the database: adding, replacing and deleting tokens, writing detail
# files. Linked by the programs that change it, not by vexalcommon.
add_library(vexal_admin_writer STATIC
  vexaladmin/adm_add.cpp vexaladmin/adm_del.cpp vexaladmin/adm_write.cpp vexaladmin/adm_change.cpp)
target_link_libraries(vexal_admin_writer PUBLIC vexal_admin)

set(vexal_admin_writer_test_support
  test/adm_writer_support.cpp test/adm_describe.cpp test/cfg_test_support.cpp test/fake_sysnode.cpp)
vexal_gtest(vexaladmin_writer_test LABEL lib ISOLATED
  SOURCES test/vexaladmin_writer_test.cpp ${vexal_admin_writer_test_support}
  LIBS vexal_admin_writer)
vexal_gtest(vexaladmin_writer_fault_test LABEL lib ISOLATED
  SOURCES test/vexaladmin_writer_fault_test.cpp ${vexal_admin_writer_test_support}
  LIBS vexal_admin_writer)
target_compile_definitions(vexaladmin_writer_fault_test PRIVATE
  VEXAL_HOLD_LOCK_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/test/hold_token_lock.py")

# Fuzz target (VEXAL_FUZZ builds): tokens files and detail files, in the isolated tree.
vexal_fuzz(adm_read_fuzz SOURCES vexaladmin/fuzz/adm_read_fuzz.cpp
  LIBS vexal_admin vexal_fuzz_program RUNS 10000 FOLDER vexaladmin/fuzz
  DICT vexaladmin/fuzz/adm_read_fuzz/keys.dict ISOLATED)
