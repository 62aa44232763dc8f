# Redirector request packet, dispatcher, DOS errors, packet trace and the
# server utilities; the DOS date and time packing is a library of its own,
# shared with the FAT image tool.
set(fs_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(fs_dostime STATIC ${fs_dir}/dos_datetime.cpp)
target_include_directories(fs_dostime PUBLIC ${fs_dir})

add_library(fs_request STATIC
  ${fs_dir}/pack_buffers.cpp
  ${fs_dir}/qpx_request.cpp
  ${fs_dir}/qpx_reqlog.cpp
  ${fs_dir}/qpx_routes.cpp
  ${fs_dir}/qpx_server.cpp
  ${fs_dir}/dos_error.cpp
  ${fs_dir}/qpx_names.cpp
  ${fs_dir}/trace_packet.cpp
  ${fs_dir}/print_slots.cpp
  ${fs_dir}/site_features.cpp
  ${fs_dir}/server_util.cpp
  ${fs_dir}/dos_attr.cpp
  ${fs_dir}/child_run.cpp)
target_include_directories(fs_request PUBLIC ${fs_dir})

# Name translation, mapping, lookup and wildcards.
add_library(fs_names STATIC
  ${fs_dir}/name_nls.cpp
  ${fs_dir}/name_map.cpp
  ${fs_dir}/name_link.cpp
  ${fs_dir}/name_lookup.cpp
  ${fs_dir}/dos_match.cpp
  ${fs_dir}/name_xlate.cpp
  ${fs_dir}/tunnel.cpp)
target_include_directories(fs_names PUBLIC ${fs_dir})
target_link_libraries(fs_names PUBLIC fs_request vexalcommon)
target_link_libraries(fs_request PUBLIC fs_dostime vexalcommon)
target_link_libraries(fileserver INTERFACE fs_names fs_request fs_dostime)

# Tests: a stand-in for the session monitor and a protocol client in test/.
set(fs_test ${fs_dir}/test)
add_library(fs_standin STATIC ${fs_test}/monitor_standin.cpp ${fs_test}/qpx_client.cpp)
target_include_directories(fs_standin PUBLIC ${fs_test})
target_link_libraries(fs_standin PUBLIC fileserver)

vexal_gtest(fs_dispatch_test LABEL fileserver
  SOURCES ${fs_test}/fs_fixture.cpp ${fs_test}/fs_dispatch_test.cpp
          ${fs_test}/fs_trace_test.cpp ${fs_test}/fs_pack_buffers_test.cpp
  LIBS fs_standin ISOLATED)
vexal_gtest(fs_util_test LABEL fileserver
  SOURCES ${fs_test}/fs_dos_error_test.cpp ${fs_test}/fs_server_util_test.cpp
  LIBS fs_standin ISOLATED)

add_executable(qpx_harness ${fs_test}/qpx_harness.cpp)
target_link_libraries(qpx_harness PRIVATE fs_standin)
add_dependencies(qpx_harness kcs_tables)
vexal_script_test(fs_harness_test LABEL fileserver
  COMMAND ${fs_test}/fs_harness_test.sh $<TARGET_FILE:qpx_harness> ${CMAKE_BINARY_DIR}/kcs
  ISOLATED)
vexal_script_test(fs_names_harness_test LABEL fileserver
  COMMAND ${fs_test}/fs_names_harness_test.sh $<TARGET_FILE:qpx_harness> ${CMAKE_BINARY_DIR}/kcs
  ISOLATED)

# Name tests use the code-set tables that lib/ generates into the build tree.
foreach(t fs_names_test fs_lookup_test)
  vexal_gtest(${t} LABEL fileserver
    SOURCES ${fs_test}/fs_fixture.cpp ${fs_test}/fs_names_fixture.cpp ${fs_test}/${t}.cpp
    LIBS fs_standin ISOLATED)
  target_compile_definitions(${t} PRIVATE KCS_BUILD_DIR="${CMAKE_BINARY_DIR}/kcs")
  add_dependencies(${t} kcs_tables)
endforeach()
