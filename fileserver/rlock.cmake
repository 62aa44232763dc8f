# Record-lock library: lock sets, the shared record-lock segment, DOS sharing,
# host locks and record locks.
set(rlock_dir ${CMAKE_CURRENT_LIST_DIR}/rlock)

add_library(rlock_lockset STATIC ${rlock_dir}/lockset.cpp)
target_include_directories(rlock_lockset PUBLIC ${rlock_dir})

add_library(rlock STATIC
  ${rlock_dir}/rlsegment.cpp ${rlock_dir}/rltables.cpp ${rlock_dir}/rlsem.cpp
  ${rlock_dir}/rllog.cpp ${rlock_dir}/rlopen.cpp ${rlock_dir}/rlreclock.cpp
  ${rlock_dir}/rlhost.cpp
  ${rlock_dir}/legacy_map.cpp ${rlock_dir}/legacy_open.cpp ${rlock_dir}/legacy_lock.cpp)
target_include_directories(rlock PUBLIC ${rlock_dir})
target_link_libraries(rlock PUBLIC rlock_lockset vexalcommon)
target_link_libraries(fileserver INTERFACE rlock)

set(rlock_test ${CMAKE_CURRENT_LIST_DIR}/test)
vexal_gtest(rl_lockset_test LABEL fileserver ISOLATED
  SOURCES ${rlock_test}/rl_lockset_test.cpp LIBS rlock_lockset)
foreach(t segment sharing reclock fullio hostlock corrupt)
  vexal_gtest(rl_${t}_test LABEL fileserver ISOLATED
    SOURCES ${rlock_test}/rl_${t}_test.cpp LIBS rlock)
endforeach()
target_compile_definitions(rl_hostlock_test PRIVATE RL_PEER="${rlock_test}/rl_peer.py")
