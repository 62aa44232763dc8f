/*
 * Prepares the argument vectors, script path and temporary files for a setup directory search, and
 * reads the search's result. makeSearchFiles comes first, the script's output is then read with
 * readSearchOutput, and removeSearchFiles ends the search using the names kept in SearchFiles.
 */
#include "setup_search.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vexaldiag.h"
#include "vxlenv.h"

namespace {

std::vector<std::string> terminalVector(const char *title, const char *geometry, const char *program) {
  // The title comes first as argv[0]. The terminal takes what follows "-e" as the command to run,
  // so "-e" and the program have to stay at the end.
  return {title, "-title", title, "-fn", "fixed", "-geometry", geometry, "-bg", "cyan", "-fg", "black",
          "-sb", "-e", program, "gui"};
}

}  // namespace

std::vector<std::string> loaderTemplate() {
  return terminalVector("Loading Windows CD", "72x20", "/usr/bin/brevanel");
}

std::vector<std::string> installerVector() {
  return terminalVector("Installing Windows", "72x24", QUORVANT_PATH);
}

std::string searchScriptPath() {
  const char *dir = getSTATICVEXAL();
  return std::string(dir ? dir : VEXAL_DEFAULT_STATICVEXAL) + "/sembrol.sh";
}

bool makeSearchFiles(const char *var_dir, const char *config_dir, SearchFiles *files) {
  *files = SearchFiles();
  // Making an entry in a directory needs both write and search permission.
  bool var_usable = var_dir && *var_dir && access(var_dir, W_OK | X_OK) == 0;
  std::string mount = std::string(var_usable ? var_dir : config_dir) + "/cd-search.XXXXXX";
  if (!mkdtemp(&mount[0])) return false;
  std::string output = std::string(config_dir) + "/findoutput.XXXXXX";
  int fd = mkostemp(&output[0], O_CLOEXEC);
  if (fd < 0) {
    // rmdir may change errno, and the caller has to see why mkostemp failed.
    int saved = errno;
    rmdir(mount.c_str());
    errno = saved;
    return false;
  }
  close(fd);
  files->mountDirectory = mount;
  files->outputFile = output;
  return true;
}

void removeSearchFiles(SearchFiles *files) {
  if (!files->outputFile.empty()) unlink(files->outputFile.c_str());
  // rmdir removes an empty directory only, so contents still mounted there are not deleted.
  if (!files->mountDirectory.empty()) rmdir(files->mountDirectory.c_str());
  *files = SearchFiles();
}

bool readSearchOutput(const char *path, std::vector<std::string> *directories, int *skipped) {
  directories->clear();
  if (skipped) *skipped = 0;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return false;
  }
  std::string line;
  auto take = [&]() {
    if (line.size() > SEARCH_LINE_MAX) {
      VEXAL_DIAG_ERROR("search output line of %zu characters skipped\n", line.size());
      if (skipped) ++*skipped;
    } else if (!line.empty()) {
      directories->push_back(line);
    }
    line.clear();
  };
  for (int c; (c = getc(f)) != EOF;) {
    if (c == '\n')
      take();
    else
      line += static_cast<char>(c);
  }
  // Takes a last line that has no newline after it.
  if (!line.empty()) take();
  fclose(f);
  return true;
}
