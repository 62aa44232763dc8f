/*
 * Builds the state that the server loop works on and takes it down again. start_serving hands the
 * vector's own storage to the guest view, so the vector must stay alive and keep its size until
 * stop_serving clears the view. The two calls belong in pairs, since the tables and the lock
 * segment are taken anew each time.
 */
#include "serving_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/guest_view.h"
#include "fake_zpip.h"
#include "io/svcache.h"
#include "io/vdesc_table.h"
#include "kcs.h"
#include "launch/session_exit.h"
#include "names/name_nls.h"
#include "nls.h"
#include "request/qpx_conn.h"
#include "rlock/rlock.h"
#include "serving/server_loop.h"

void start_serving(std::vector<uint8_t> &memory, uint32_t size) {
  memory.assign(size, 0);
  guest_view_set(memory.data(), size);
  fake_zpip_install();
  exit_state = ExitState{};
  unix_table = kcs_get_table("8859", KCS_BUILD_DIR);
  dos_table = kcs_get_table("pc437", KCS_BUILD_DIR);
  win_table = kcs_get_table("pc1252", KCS_BUILD_DIR);
  ASSERT_TRUE(unix_table && dos_table && win_table);
  nls_forget_direction();  // the translation set up for the tables of a previous test
  ASSERT_EQ(rlockAttach(), 0);
  vfCacheSize = maxUDesc = 64;
  vfInit();
  init_svcache();
  init_server_state();
}

void stop_serving() {
  close_all();
  _rlCleanupShm(getpid());
  free_pack_buffers(&server.conn);
  fake_zpip_remove();
  guest_view_set(nullptr, 0);
  for (kcsTable **t : {&unix_table, &dos_table, &win_table}) {
    // The loop goes through the addresses of the globals so that each one can be nulled after its
    // table is released.
    kcs_release_table(*t);
    *t = nullptr;
  }
}
