# Record-lock library: lock sets, the shared record-lock segment, DOS sharing,
# host locks and record locks.
set(rlock_dir ${CMAKE_CURRENT_LIST_DIR}/rlock)

add_library(rlock_lockset STATIC ${rlock_dir}/lockset.cpp)
target_include_directories(rlock_lockset PUBLIC ${rlock_dir})

add_library(rlock STATIC
  ${rlock_dir}/rlsegment.cpp ${rlock_dir}/rltables.cpp ${rlock_dir}/rlsem.cpp
  ${rlock_dir}/rllog.cpp ${rlock_dir}/rlopen.cpp ${rlock_dir}/rlreclock.cpp
  ${rlock_dir}/rlhost.cpp)
target_include_directories(rlock PUBLIC ${rlock_dir})
target_link_libraries(rlock PUBLIC rlock_lockset vexalcommon)
target_link_libraries(fileserver INTERFACE rlock)

set(rlock_test ${CMAKE_CURRENT_LIST_DIR}/test)
vexal_gtest(rl_lockset_test LABEL fileserver ISOLATED
  SOURCES ${rlock_test}/rl_lockset_test.cpp LIBS rlock_lockset)
vexal_gtest(rl_segment_test LABEL fileserver ISOLATED
  SOURCES ${rlock_test}/rl_segment_test.cpp LIBS rlock)
vexal_gtest(rl_sharing_test LABEL fileserver ISOLATED
  SOURCES ${rlock_test}/rl_sharing_test.cpp LIBS rlock)
vexal_gtest(rl_reclock_test LABEL fileserver ISOLATED
  SOURCES ${rlock_test}/rl_reclock_test.cpp LIBS rlock)
vexal_gtest(rl_fullio_test LABEL fileserver ISOLATED
  SOURCES ${rlock_test}/rl_fullio_test.cpp LIBS rlock)
vexal_gtest(rl_hostlock_test LABEL fileserver ISOLATED
  SOURCES ${rlock_test}/rl_hostlock_test.cpp LIBS rlock)
target_compile_definitions(rl_hostlock_test PRIVATE RL_PEER="${rlock_test}/rl_peer.py")
vexal_gtest(rl_corrupt_test LABEL fileserver ISOLATED
  SOURCES ${rlock_test}/rl_corrupt_test.cpp LIBS rlock)
