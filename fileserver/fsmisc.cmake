# Program requests, site attributes and national tables, print spooling, and
# the tests of the legacy record-lock tables (their code is part of rlock).
set(fsmisc_dir ${CMAKE_CURRENT_LIST_DIR})
set(fsmisc_test ${fsmisc_dir}/test)

add_library(fs_misc STATIC
  ${fsmisc_dir}/uexec.cpp
  ${fsmisc_dir}/site_attr.cpp ${fsmisc_dir}/site_nls.cpp ${fsmisc_dir}/site_mapname.cpp
  ${fsmisc_dir}/spool_print.cpp
  ${fsmisc_dir}/fsmisc_serve.cpp)
target_include_directories(fs_misc PUBLIC ${fsmisc_dir})
# The routing table calls into fs_misc, and fs_misc into the dispatcher's
# utilities, name translation and the token library.
target_link_libraries(fs_misc PUBLIC fs_names fs_request vexalcommon)
target_link_libraries(fileserver INTERFACE fs_misc)
# fs_request is made by a later fragment.
cmake_language(DEFER CALL target_link_libraries fs_request PUBLIC fs_misc)

# Tests: the child-wait services of the monitor, beside the shared stand-in
# (made by a later fragment), in every program that links it.
cmake_language(DEFER CALL target_sources fs_standin INTERFACE ${fsmisc_test}/uexec_standin.cpp)

vexal_gtest(legacy_tables_test LABEL fileserver ISOLATED
  SOURCES ${fsmisc_test}/legacy_tables_test.cpp LIBS rlock)

vexal_script_test(uexec_harness_test LABEL fileserver
  COMMAND python3 ${fsmisc_test}/uexec_harness_test.py $<TARGET_FILE:qpx_harness> ${CMAKE_BINARY_DIR}/kcs
  ISOLATED)

vexal_gtest(spool_print_test LABEL fileserver ISOLATED
  SOURCES ${fsmisc_test}/spool_print_test.cpp LIBS fs_standin)

vexal_gtest(site_attr_test LABEL fileserver
  SOURCES ${fsmisc_test}/site_attr_test.cpp ${fsmisc_test}/fs_fixture.cpp
  LIBS fs_standin ISOLATED)
target_compile_definitions(site_attr_test PRIVATE KCS_BUILD_DIR="${CMAKE_BINARY_DIR}/kcs")
add_dependencies(site_attr_test kcs_tables)

vexal_gtest(child_run_test LABEL fileserver
  SOURCES ${fsmisc_test}/child_run_test.cpp LIBS fs_standin ISOLATED)
target_compile_definitions(child_run_test PRIVATE KCS_BUILD_DIR="${CMAKE_BINARY_DIR}/kcs")
add_dependencies(child_run_test kcs_tables)
