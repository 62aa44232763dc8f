# National-language set-up: code sets of host, DOS and Windows, message language.
add_library(vexal_nls STATIC nls/nls_setup.cpp nls/nls_tables.cpp nls/nls_internal.cpp)
target_link_libraries(vexal_nls PUBLIC vexal_headers vexal_kcs vexal_printmsg vexal_log vexal_vxlenv)
target_link_libraries(vexalcommon INTERFACE vexal_nls)

# The message printer runs setup_nls on demand: declare that side of the cycle
# once every fragment of the folder has made its target.
cmake_language(DEFER CALL _vexal_nls_printmsg_link)
function(_vexal_nls_printmsg_link)
  if(TARGET vexal_printmsg)
    target_link_libraries(vexal_printmsg PUBLIC vexal_nls)
  endif()
endfunction()

# Needs the tables and the locale table of kcs.cmake.
vexal_gtest(nls_test LABEL lib ISOLATED
  SOURCES test/nls_test.cpp test/kcs_fixture.cpp test/child_run.cpp
  LIBS vexal_nls)
target_compile_definitions(nls_test PRIVATE
  KCS_BUILD_DIR="${VEXAL_KCS_BUILD_DIR}"
  KCS_LOCALE_CODESET="${CMAKE_CURRENT_SOURCE_DIR}/kcs/locale_codeset")
add_dependencies(nls_test kcs_tables)

vexal_gtest(nls_installed_test LABEL lib INSTALLED
  SOURCES test/nls_installed_test.cpp test/child_run.cpp
  LIBS vexal_nls)
string(REPLACE ";" "," nls_table_list "${VEXAL_KCS_TABLES}")
target_compile_definitions(nls_installed_test PRIVATE KCS_TABLE_LIST="${nls_table_list}")

# Runs a program's script test under each of the host's usual locales:
# COMMAND ${VEXAL_WITH_LOCALES} script args...
set(VEXAL_WITH_LOCALES ${CMAKE_CURRENT_SOURCE_DIR}/test/with_locales.sh CACHE INTERNAL
  "runs a test under each usual locale")
