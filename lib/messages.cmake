# Message catalogues: the compiler kmfc and the catalogues built from the
# sources in messages/<catalogue>/*.msg (any file added there is picked up).
add_executable(kmfc kmfc/kmfc.cpp)
target_link_libraries(kmfc PRIVATE vexal_headers)

set(VEXAL_CATALOGUE_DIR ${CMAKE_BINARY_DIR}/lib/catalogues)
# Other areas' tests read the built catalogues from there.
set_property(GLOBAL PROPERTY VEXAL_CATALOGUE_DIR ${VEXAL_CATALOGUE_DIR})
# Installed below the installed-files directory; the built-in catalogue path
# "/usr/lib/vexal/<catalogue>/..." reaches them through a link.
set(VEXAL_CATALOGUE_INSTALL_DIR lib)
set(VEXAL_CATALOGUE_LINK_DIR /usr/lib/vexal)

# Languages a catalogue is installed for: the fallback "En" and every host
# code-set name that a locale can yield (8859 for C, C.UTF-8 and POSIX).
set(vexal_catalogue_langs En 8859)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/kcs/locale_codeset)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/kcs/locale_codeset)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/kcs/locale_codeset codeset_lines REGEX "^[^#]")
  foreach(line IN LISTS codeset_lines)
    string(REGEX REPLACE "^[^ \t]+[ \t]+([^ \t]+).*$" "\\1" codeset "${line}")
    list(APPEND vexal_catalogue_langs ${codeset})
  endforeach()
endif()
list(REMOVE_DUPLICATES vexal_catalogue_langs)

function(vexal_message_catalogue name root)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/messages/${name}/*.msg)
  set(out ${VEXAL_CATALOGUE_DIR}/${name}/En.kmf)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXAL_CATALOGUE_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:kmfc> -r ${root} -o ${out} ${sources}
    DEPENDS kmfc ${sources}
    COMMENT "Message catalogue ${name}")
  add_custom_target(catalogue_${name} ALL DEPENDS ${out})
  foreach(lang IN LISTS vexal_catalogue_langs)
    install(FILES ${out} DESTINATION ${VEXAL_CATALOGUE_INSTALL_DIR}/${name} RENAME ${lang}.kmf)
  endforeach()
  vexal_install_link(${VEXAL_CATALOGUE_LINK_DIR}/${name} ${CMAKE_INSTALL_PREFIX}/${VEXAL_CATALOGUE_INSTALL_DIR}/${name})
endfunction()

# The root holds the domains of every program: "KRT.QPX.UNIX.*" of the session
# and its libraries, "KRT.QPX.DOS.CONVERT" of the text file converter.
vexal_message_catalogue(vexalmsg KRT.QPX)
vexal_message_catalogue(dosmsg KRT.QPX.UNIX)

# Also collects the message ids of every program from the sources (message_ids.py).
vexal_gtest(installed_messages_test LABEL lib INSTALLED
  SOURCES test/installed_messages_test.cpp test/child_run.cpp
  LIBS vexal_kmf vexal_config vexal_admin)
target_compile_definitions(installed_messages_test PRIVATE
  MESSAGE_IDS="${CMAKE_CURRENT_SOURCE_DIR}/test/message_ids.py"
  MESSAGE_IDS_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/test/fixtures/message_ids"
  SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
