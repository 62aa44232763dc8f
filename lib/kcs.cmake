# Code-set tables and translation; the ".kcs" tables, made from iconv at build time.
add_library(vexal_kcs STATIC
  kcs/kcs_table.cpp kcs/kcs_convert.cpp kcs/kcs_translate.cpp kcs/kcs_case.cpp)
target_link_libraries(vexal_kcs PUBLIC vexal_headers)
target_link_libraries(vexalcommon INTERFACE vexal_kcs)

# Tables that ship: table name and iconv's name of its code set.
set(VEXAL_KCS_TABLES
  8859=ISO-8859-1 8859-15=ISO-8859-15 8859-2=ISO-8859-2
  pc437=CP437 pc850=CP850 pc852=CP852
  pc1252=CP1252 pc1250=CP1250)
set(VEXAL_KCS_BUILD_DIR ${CMAKE_BINARY_DIR}/kcs)
# Installed below the installed-files directory; the built-in search path
# (KCS_DEFAULT_PATH) reaches them through a link.
set(VEXAL_KCS_INSTALL_DIR lib/kcs)
set(VEXAL_KCS_LINK /usr/lib/vexal/kcs)

add_executable(kcsgen kcs/kcsgen.cpp)
target_link_libraries(kcsgen PRIVATE vexal_headers)

set(kcs_files "")
foreach(entry IN LISTS VEXAL_KCS_TABLES)
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 table)
  list(GET pair 1 charset)
  set(file ${VEXAL_KCS_BUILD_DIR}/${table}.kcs)
  add_custom_command(OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXAL_KCS_BUILD_DIR}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C $<TARGET_FILE:kcsgen> ${charset} ${file}
    DEPENDS kcsgen
    COMMENT "Code-set table ${table} from ${charset}")
  list(APPEND kcs_files ${file})
endforeach()
add_custom_target(kcs_tables ALL DEPENDS ${kcs_files})

install(FILES ${kcs_files} DESTINATION ${VEXAL_KCS_INSTALL_DIR})
install(FILES kcs/locale_codeset DESTINATION .)
install(CODE "
  set(link \"\$ENV{DESTDIR}${VEXAL_KCS_LINK}\")
  if(NOT EXISTS \"\${link}\" AND NOT IS_SYMLINK \"\${link}\")
    get_filename_component(parent \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${parent}\")
    file(CREATE_LINK \"${CMAKE_INSTALL_PREFIX}/${VEXAL_KCS_INSTALL_DIR}\" \"\${link}\" SYMBOLIC)
  endif()")

string(REPLACE ";" "," kcs_table_list "${VEXAL_KCS_TABLES}")
vexal_gtest(kcs_test LABEL lib
  SOURCES test/kcs_test.cpp test/kcs_fixture.cpp
  LIBS vexal_kcs)
target_compile_definitions(kcs_test PRIVATE
  KCS_BUILD_DIR="${VEXAL_KCS_BUILD_DIR}"
  KCS_TABLE_LIST="${kcs_table_list}"
  KCS_LOCALE_CODESET="${CMAKE_CURRENT_SOURCE_DIR}/kcs/locale_codeset")
add_dependencies(kcs_test kcs_tables)

# Fuzz target (VEXAL_FUZZ builds): the table reader on table files.
vexal_fuzz(kcs_table_fuzz SOURCES kcs/fuzz/kcs_table_fuzz.cpp LIBS vexal_kcs vexal_fuzz_host RUNS 3000
  FOLDER kcs/fuzz)
if(TARGET kcs_table_fuzz)
  target_compile_definitions(kcs_table_fuzz PRIVATE KCS_BUILD_DIR="${VEXAL_KCS_BUILD_DIR}")
  add_dependencies(kcs_table_fuzz kcs_tables)
endif()
