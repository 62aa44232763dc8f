# Directory search, delete, rename, directories and seek, and the status and
# attribute requests.
set(fsdir_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(fs_dirops STATIC
  ${fsdir_dir}/search_ctx.cpp ${fsdir_dir}/search.cpp ${fsdir_dir}/fs_status.cpp ${fsdir_dir}/fs_dirops.cpp ${fsdir_dir}/fsdir_serve.cpp)
target_include_directories(fs_dirops PUBLIC ${fsdir_dir})
target_link_libraries(fs_dirops PUBLIC fs_io fs_names fs_request fs_dostime rlock vexalcommon)
target_link_libraries(fileserver INTERFACE fs_dirops)

# The routing table of fs_request (a later fragment) calls into fs_dirops.
cmake_language(DEFER CALL target_link_libraries fs_request PUBLIC fs_dirops)

# Tests: the monitor services that fs_dirops calls, compiled into every
# program that links the shared stand-in.
set(fsdir_test ${fsdir_dir}/test)
cmake_language(DEFER CALL target_sources fs_standin INTERFACE ${fsdir_test}/fsdir_standin.cpp)

foreach(t search status dirops)
  vexal_gtest(${t}_test LABEL fileserver ISOLATED
    SOURCES ${fsdir_test}/fs_fixture.cpp ${fsdir_test}/fs_names_fixture.cpp
            ${fsdir_test}/fsio_fixture.cpp ${fsdir_test}/${t}_test.cpp
    LIBS fs_standin)
  target_compile_definitions(${t}_test PRIVATE KCS_BUILD_DIR="${CMAKE_BINARY_DIR}/kcs")
  add_dependencies(${t}_test kcs_tables)
endforeach()
