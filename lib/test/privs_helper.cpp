// Runs release_privs and the per-user file opener as told on its command line and
// prints the ids after each step; started by privs_test with chosen ids.
//
//   privs_helper STEP...
//   STEP: "1" or "2" (release_privs mode), "regain" (try to take uid 0 back),
//         "groups" (prints the supplementary groups),
//         "open=PATH" (vexal_open_user_file, prints the result and file owner),
//         "move=FROM,TO" (vexal_move_user_file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vxlenv.h"

namespace {

void print_ids(const char *step) {
  uid_t r, e, s;
  gid_t rg, eg, sg;
  getresuid(&r, &e, &s);
  getresgid(&rg, &eg, &sg);
  printf("%s uid=%u,%u,%u gid=%u,%u,%u\n", step, r, e, s, rg, eg, sg);
}

void print_groups() {
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  int n = getgroups(static_cast<int>(groups.size()), groups.data());
  printf("groups=");
  for (int k = 0; k < n; ++k) printf(k ? ",%u" : "%u", groups[static_cast<size_t>(k)]);
  printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  print_ids("start");
  for (int i = 1; i < argc; ++i) {
    const char *step = argv[i];
    if (strcmp(step, "1") == 0 || strcmp(step, "2") == 0) {
      release_privs(atoi(step));
      print_ids(step);
    } else if (strcmp(step, "groups") == 0) {
      print_groups();
    } else if (strcmp(step, "regain") == 0) {
      int r = setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
      print_ids(r == 0 ? "regained" : "refused");
    } else if (strncmp(step, "open=", 5) == 0) {
      bool created = false;
      int fd = vexal_open_user_file(step + 5, O_WRONLY | O_APPEND, &created);
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0)
        printf("open ok created=%d owner=%u mode=%o\n", created, st.st_uid, st.st_mode & 07777);
      else
        printf("open refused\n");
      print_ids("after-open");
    } else if (strncmp(step, "move=", 5) == 0) {
      std::string from(step + 5), to;
      size_t comma = from.find(',');
      to = from.substr(comma + 1);
      from.erase(comma);
      printf("move %s\n", vexal_move_user_file(from.c_str(), to.c_str()) == 0 ? "ok" : "refused");
      print_ids("after-move");
    }
  }
  return 0;
}
