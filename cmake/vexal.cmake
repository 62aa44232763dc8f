# Helpers shared by every area's CMakeLists.txt.
#
# Layout rule: unit tests live in a test/ folder beside the code they test
# (kernel/devices/test/, lib/test/, ...); tests that span the groups of one
# area live in the area's own test/ folder, tests that span areas in tests/.
#
# vexal_program(NAME SOURCES ...): a deliverable program, installed to bin.
# vexal_gtest(NAME LABEL area SOURCES ... [LIBS ...] [ISOLATED] [INSTALLED]):
#   a GoogleTest program registered with ctest under its area label and "unit".
#   ISOLATED runs it in private mount and IPC namespaces over a fresh tree
#   (tests/isolation/isolate); INSTALLED also installs the built system there.
# vexal_script_test(NAME LABEL area COMMAND ... [ISOLATED] [INSTALLED]):
#   a shell or Python test started by ctest.
# vexal_install_link(LINK TARGET): at install, the symbolic link LINK (a fixed
#   path of the system outside the prefix) to TARGET, unless LINK is there.

set(VEXAL_ISOLATE ${CMAKE_SOURCE_DIR}/tests/isolation/isolate)

function(vexal_program name)
  add_executable(${name} ${ARGN})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY VEXAL_PROGRAMS ${name})
endfunction()

function(_vexal_wrap out isolated installed)
  set(cmd "")
  if(isolated OR installed)
    list(APPEND cmd ${VEXAL_ISOLATE})
    if(installed)
      list(APPEND cmd --install ${CMAKE_BINARY_DIR})
    endif()
    list(APPEND cmd --)
  endif()
  set(${out} ${cmd} PARENT_SCOPE)
endfunction()

function(vexal_gtest name)
  cmake_parse_arguments(T "ISOLATED;INSTALLED" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vexal_gtest(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  _vexal_wrap(wrap "${T_ISOLATED}" "${T_INSTALLED}")
  add_test(NAME ${name} COMMAND ${wrap} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL};unit")
  set_property(GLOBAL APPEND PROPERTY VEXAL_TEST_PROGRAMS ${name})
endfunction()

function(vexal_script_test name)
  cmake_parse_arguments(T "ISOLATED;INSTALLED" "LABEL" "COMMAND" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vexal_script_test(${name}): LABEL is required")
  endif()
  _vexal_wrap(wrap "${T_ISOLATED}" "${T_INSTALLED}")
  add_test(NAME ${name} COMMAND ${wrap} ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}")
endfunction()

# Installs symbolic links named alias... beside the installed program, for a
# program that chooses its job by the name it was run under.
function(vexal_install_aliases program)
  foreach(alias IN LISTS ARGN)
    install(CODE "
      set(link \"\$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${alias}\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK ${program} \"\${link}\" SYMBOLIC)")
  endforeach()
endfunction()

function(vexal_install_link link target)
  install(CODE "
    set(link \"\$ENV{DESTDIR}${link}\")
    if(NOT EXISTS \"\${link}\" AND NOT IS_SYMLINK \"\${link}\")
      get_filename_component(dir \"\${link}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${dir}\")
      file(CREATE_LINK \"${target}\" \"\${link}\" SYMBOLIC)
    endif()")
endfunction()

# vexal_fuzz(NAME SOURCES ... [LIBS ...] [RUNS n] [DICT file] [FOLDER dir] [ISOLATED]):
#   a libFuzzer target (VEXAL_FUZZ builds only). Its seed corpus is
#   FOLDER/NAME/corpus/ (FOLDER: fuzz/ of the calling folder unless given), the
#   inputs that found a fault are FOLDER/NAME/regress/, DICT its dictionary. The ctest test NAME (label
#   "fuzz") replays both and then fuzzes RUNS inputs (default 20000) with a
#   fixed seed; new inputs go to a scratch corpus in the build tree.
set(VEXAL_FUZZ_RUN ${CMAKE_SOURCE_DIR}/scripts/fuzz/fuzz_pass.sh)
function(vexal_fuzz name)
  if(NOT VEXAL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "ISOLATED" "RUNS;DICT;FOLDER" "SOURCES;LIBS" ${ARGN})
  if(NOT T_FOLDER)
    set(T_FOLDER fuzz)
  endif()
  if(NOT T_RUNS)
    set(T_RUNS 20000)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(vexal_fuzzers ${name})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${T_FOLDER}/${name})
  set(dict "")
  if(T_DICT)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${T_DICT})
  endif()
  _vexal_wrap(wrap "${T_ISOLATED}" "")
  add_test(NAME ${name} COMMAND ${wrap} ${VEXAL_FUZZ_RUN} $<TARGET_FILE:${name}> ${dir}
           runs=${T_RUNS} "${dict}")
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
if(VEXAL_FUZZ)
  add_custom_target(vexal_fuzzers)
endif()
