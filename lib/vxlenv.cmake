# Settings, directories, home directory and privileges.
add_library(vexal_vxlenv STATIC vxlenv/settings.cpp vxlenv/privs.cpp)
target_link_libraries(vexal_vxlenv PUBLIC vexal_headers)
target_link_libraries(vexalcommon INTERFACE vexal_vxlenv)

vexal_gtest(vxlenv_test LABEL lib ISOLATED
  SOURCES test/vxlenv_test.cpp
  LIBS vexal_vxlenv)

add_executable(privs_helper test/privs_helper.cpp)
target_link_libraries(privs_helper PRIVATE vexal_vxlenv)
vexal_gtest(privs_test LABEL lib
  SOURCES test/privs_test.cpp)
target_compile_definitions(privs_test PRIVATE PRIVS_HELPER="$<TARGET_FILE:privs_helper>")
add_dependencies(privs_test privs_helper)
