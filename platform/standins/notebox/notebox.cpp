// STAND-IN for the message window program, which lies outside this system.
//
// It shows nothing. It appends its whole argument vector to the file named by
// the environment variable NOTEBOX_RECORD (when set), each argument followed by
// a NUL byte and the vector followed by a newline, and exits with the number
// given after "-x" (0 without one).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  int exit_value = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "-x") == 0) exit_value = atoi(argv[i + 1]);
  if (const char *record = getenv("NOTEBOX_RECORD")) {
    if (FILE *f = fopen(record, "a")) {
      for (int i = 0; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
      fputc('\n', f);
      fclose(f);
    }
  }
  return exit_value;
}
