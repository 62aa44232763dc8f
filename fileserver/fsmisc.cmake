# Program requests, site attributes and national tables, print spooling, and
# the tests of the legacy record-lock tables (their code is part of rlock).
set(fsmisc_dir ${CMAKE_CURRENT_LIST_DIR})
set(fsmisc_test ${fsmisc_dir}/test)

vexal_gtest(legacy_tables_test LABEL fileserver ISOLATED
  SOURCES ${fsmisc_test}/legacy_tables_test.cpp LIBS rlock)
