# Virtual descriptor table, file version cache, open/create/close and
# read/write handlers with the write cache.
set(fsio_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(fs_io STATIC
  ${fsio_dir}/vdesc_table.cpp ${fsio_dir}/vdesc_open.cpp ${fsio_dir}/vdesc_lock.cpp
  ${fsio_dir}/vdesc_request.cpp ${fsio_dir}/svcache.cpp ${fsio_dir}/fs_wcache.cpp
  ${fsio_dir}/fs_rw.cpp ${fsio_dir}/fs_tmpfile.cpp ${fsio_dir}/fs_print.cpp
  ${fsio_dir}/fs_open.cpp ${fsio_dir}/fs_serve.cpp)
target_include_directories(fs_io PUBLIC ${fsio_dir})
# The dispatcher's routing table calls into fs_io, and fs_io into the
# dispatcher's utilities and the name and lock libraries.
target_link_libraries(fs_io PUBLIC fs_names fs_request fs_dostime rlock vexalcommon)
target_link_libraries(fileserver INTERFACE fs_io)
# fs_request is made by a later fragment: its link to fs_io waits for the end
# of this directory.
cmake_language(DEFER CALL target_link_libraries fs_request PUBLIC fs_io)

# Tests: the monitor services that fs_io calls, compiled into every program
# that links the shared stand-in.
set(fsio_test ${fsio_dir}/test)
cmake_language(DEFER CALL target_sources fs_standin INTERFACE ${fsio_test}/fsio_standin.cpp)

foreach(t vdesc svcache fsopen fsrw)
  vexal_gtest(${t}_test LABEL fileserver ISOLATED
    SOURCES ${fsio_test}/fs_fixture.cpp ${fsio_test}/fs_names_fixture.cpp
            ${fsio_test}/fsio_fixture.cpp ${fsio_test}/${t}_test.cpp
    LIBS fs_standin)
  target_compile_definitions(${t}_test PRIVATE KCS_BUILD_DIR="${CMAKE_BINARY_DIR}/kcs")
  add_dependencies(${t}_test kcs_tables)
endforeach()

# Benchmark (not a test): fsio_bench [directory].
add_executable(fsio_bench ${fsio_test}/fsio_bench.cpp)
target_link_libraries(fsio_bench PRIVATE fs_standin)
target_compile_definitions(fsio_bench PRIVATE KCS_BUILD_DIR="${CMAKE_BINARY_DIR}/kcs")
add_dependencies(fsio_bench kcs_tables)
