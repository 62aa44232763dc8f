# Session configurations: record, files, directories, upgrade and Windows lock.
# Tests that look settings up in the defaults file or mount file systems run in the
# isolated tree.
add_library(vexal_config STATIC
  vexalconfig/cfg_mem.cpp vexalconfig/cfg_format.cpp vexalconfig/cfg_drive.cpp
  vexalconfig/cfg_read.cpp vexalconfig/cfg_write.cpp vexalconfig/cfg_del.cpp
  vexalconfig/cfg_util.cpp vexalconfig/cfg_upgrade.cpp vexalconfig/cfg_lock.cpp vexalconfig/cfg_list.cpp)
target_link_libraries(vexal_config PUBLIC vexal_headers vexal_sysdev vexal_vxlenv vexal_log vexal_kmf vexal_printmsg)
target_link_libraries(vexalcommon INTERFACE vexal_config)

vexal_gtest(vexalconfig_test LABEL lib
  SOURCES test/vexalconfig_test.cpp test/cfg_test_support.cpp test/fake_sysnode.cpp
  LIBS vexal_config)

vexal_gtest(vexalconfig_file_test LABEL lib ISOLATED
  SOURCES test/vexalconfig_file_test.cpp test/cfg_test_support.cpp test/fake_sysnode.cpp
  LIBS vexal_config)
target_compile_definitions(vexalconfig_file_test PRIVATE
  VEXAL_CONFIG_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/test/fixtures/config")

vexal_gtest(vexalconfig_process_test LABEL lib ISOLATED
  SOURCES test/vexalconfig_process_test.cpp test/cfg_test_support.cpp test/fake_sysnode.cpp
  LIBS vexal_config)

vexal_gtest(vexalconfig_fullfs_test LABEL lib ISOLATED
  SOURCES test/vexalconfig_fullfs_test.cpp test/cfg_test_support.cpp test/fake_sysnode.cpp
  LIBS vexal_config)

vexal_gtest(vexalconfig_list_test LABEL lib
  SOURCES test/vexalconfig_list_test.cpp test/cfg_test_support.cpp
  LIBS vexal_config)

# Fuzz target (VEXAL_FUZZ builds): configuration files, read, written and read back.
vexal_fuzz(cfg_read_fuzz SOURCES vexalconfig/fuzz/cfg_read_fuzz.cpp
  LIBS vexal_config vexal_fuzz_program RUNS 20000 FOLDER vexalconfig/fuzz
  DICT vexalconfig/fuzz/cfg_read_fuzz/keys.dict)
