// fatpeek [options] image[,num]: lists and changes the root directory of a FAT
// volume in a host file, one command per input line.
#include <cstdio>
#include <cstring>
#include <string>

#include "fat_commands.h"
#include "fat_volume.h"

namespace {

// Runs an interactive command loop over one volume. Leading dash arguments set flags in the global
// fat_opts, which must happen before fat_open because opening the image depends on them. Each
// input line is then split into words and handed to fat_run_command together with the open volume,
// until that returns false or the input ends.
constexpr int LINE_MAX_CHARS = 255;
constexpr size_t MAX_WORDS = 10;

void usage(const char *prog) {
  printf("UNIX utility for working with DOS floppy and hard disks.\n");
  printf("Syntax: %s [options] filename[,num]\n", prog);
  printf(
      "  where 'filename' is the DOS disk.\n"
      "  'num' : the drive number [1-4] inside extended partition.\n"
      "Normal options:\n"
      "  -e   Echo commands to stdout\n"
      "  -r   Readonly\n"
      "  -s   Silent: Don't print the 'fatpeek>' prompt.\n"
      "  -d   Only print the disk type.\n"
      "       (0 for primary 1-4 for extended partitions)\n"
      "Special debugging options:\n"
      "  -t   Trace\n"
      "  -f   show Fat\n"
      "  -x   show erased directory entries\n"
      "  -c   print Clusters\n"
      "(The 'help' command prints the list of supported commands.)\n");
}

bool set_option(char letter) {
  switch (letter) {
    case 'e': fat_opts.echo = true; break;
    case 'r': fat_opts.readonly = true; break;
    case 's': fat_opts.silent = true; break;
    case 'd': fat_opts.disk_type = true; break;
    // Counted instead of set, because a second -t raises the trace to the next level.
    case 't': ++fat_opts.trace; break;
    case 'f': fat_opts.show_fat = true; break;
    case 'x': fat_opts.show_erased = true; break;
    case 'c': fat_opts.clusters = true; break;
    default: return false;
  }
  return true;
}

fatArgs split_words(const char *line) {
  fatArgs words;
  std::string word;
  for (const char *p = line;; ++p) {
    // The end of the string is treated as a separator too, so the last word is stored before the
    // loop ends.
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n') {
      // Runs of blanks leave word empty and add nothing; words after the tenth are dropped.
      if (!word.empty() && words.size() < MAX_WORDS) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    usage(argv[0]);
    return 1;
  }
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    // Only the letter after the dash is looked at, so each option needs its own argument. A lone
    // dash passes the terminating zero and is refused.
    if (!set_option(argv[i][1])) {
      printf("Bad switch\n");
      usage(argv[0]);
      return 1;
    }
    fat_trace("option -%c\n", argv[i][1]);
  }
  if (i >= argc) {
    fprintf(stderr, "Invalid file name\n");
    return 1;
  }
  fatVolume vol;
  fat_open(argv[i], vol);
  fat_trace("fatpeek operations on %s\n\n", argv[i]);

  char line[LINE_MAX_CHARS + 1];
  for (;;) {
    if (!fat_opts.silent) {
      printf("fatpeek> ");
      fflush(stdout);
    }
    // End of input leaves the loop the same way as a command that returns false.
    if (!fgets(line, sizeof line, stdin)) break;
    fatArgs words = split_words(line);
    if (words.empty()) {
      fat_trace("blank");
      // Skipping blank lines guarantees that fat_run_command gets at least one word.
      continue;
    }
    fat_trace("argi=%d\n", static_cast<int>(words.size()) - 1);
    for (size_t w = 0; w < words.size(); ++w)
      fat_trace("arga[%d]='%s'\n", static_cast<int>(w), words[w].c_str());
    if (fat_opts.echo) {
      printf(">");
      for (size_t w = 0; w < words.size(); ++w) printf(w ? " %s" : "%s", words[w].c_str());
      printf("\n");
    }
    if (!fat_run_command(vol, words)) break;
  }
  fflush(stdout);
  return 0;
}
