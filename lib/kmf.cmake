# Message catalogues: reader, domain stack and formatter.
add_library(vexal_kmf STATIC kmf/catalogue.cpp kmf/domains.cpp kmf/format.cpp)
target_link_libraries(vexal_kmf PUBLIC vexal_headers)
target_link_libraries(vexalcommon INTERFACE vexal_kmf)

# Catalogue files for the reader's tests, written by an independent writer.
set(kmf_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/kmf_fixtures)
add_custom_command(OUTPUT ${kmf_fixture_dir}/main.kmf
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/test/kmf_fixtures.py ${kmf_fixture_dir}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/kmf_fixtures.py
  COMMENT "Catalogue fixtures")
add_custom_target(kmf_fixtures DEPENDS ${kmf_fixture_dir}/main.kmf)

vexal_gtest(kmf_test LABEL lib
  SOURCES test/kmf_test.cpp
  LIBS vexal_kmf)
target_include_directories(kmf_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(kmf_test PRIVATE
  KMF_FIXTURES="${kmf_fixture_dir}" KMFC="$<TARGET_FILE:kmfc>")
add_dependencies(kmf_test kmf_fixtures kmfc)

# Fuzz target (VEXAL_FUZZ builds): catalogue files, their lookups and the
# formatting of the texts found.
vexal_fuzz(kmf_catalogue_fuzz SOURCES kmf/fuzz/kmf_catalogue_fuzz.cpp
  LIBS vexal_kmf vexal_fuzz_host RUNS 20000 FOLDER kmf/fuzz)
