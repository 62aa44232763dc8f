// The commands: changes through the token writer, listings and detail text
// through the token reader.
#include "tolvane_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tolvane_texts.h"
#include "vexaladmin.h"
#include "vexalconfig.h"

namespace {

int usage() {
  tolvane_say(stderr, tolvaneText::USAGE);
  return 1;
}

// Reports the library's text for code and answers 1, so a caller can return the result directly as
// its exit status.
int fail(int code) {
  fprintf(stderr, "%s\n", VexalAdminErrorText(code));
  return 1;
}

int not_root() {
  tolvane_say(stderr, tolvaneText::PERMISSION);
  return 1;
}

// The record of a detail file, read and validated; null after the report of
// what is wrong with it.
devInfo *read_definition(const char *path) {
  devInfo *info = VexalAdminReadInfoFile(path);
  if (info) return info;
  // Saved straight after the failed call, before anything else can change errno.
  int err = errno;
  if (admErrno == ADM_SYSERR) {
    tolvane_say(stderr, tolvaneText::CANT_READ, "%s%s", path, strerror(err));
    return nullptr;
  }
  // The line where parsing stopped, as read; none after a validation error.
  size_t n = strlen(admLastLine);
  if (n > 0) {
    fputs(admLastLine, stderr);
    // The last line of a file may lack its newline; without this the error text would run on
    // behind it.
    if (admLastLine[n - 1] != '\n') fputc('\n', stderr);
  }
  fail(admErrno);
  return nullptr;
}

}  // namespace

int tolvane_add(const commandArgs &args, int update) {
  if (args.count != 1) return usage();
  if (!VexalAdminIsRoot()) return not_root();
  // A writable copy, because the splitter takes a mutable character pointer; it lives to the end
  // of the call, past the last use of the entry's strings.
  std::string definition = args.operand[0];
  tokenEntry *entry = VexalAdminSplitToken(&definition[0]);
  if (!entry) {
    tolvane_say(stderr, tolvaneText::BAD_TOKEN_DEF);
    return 1;
  }
  const char *name = entry->name;
  const char *description = entry->description;
  // A definition that does not read back whole adds nothing.
  devInfo *info = read_definition(entry->detail);
  if (!info) return 1;
  int code = VexalAdminAddToken(args.devclass, name, description, info, update);
  VexalAdminFreeDevInfo(info);
  return code ? fail(code) : 0;
}

int tolvane_delete(const commandArgs &args) {
  if (args.count != 1) return usage();
  if (!VexalAdminIsRoot()) return not_root();
  int code = VexalAdminDeleteToken(args.devclass, args.operand[0]);
  return code ? fail(code) : 0;
}

int tolvane_list(const commandArgs &args) {
  if (args.count > 1) return usage();
  char **names = nullptr;
  char **descriptions = nullptr;
  int count = 0;
  int code = VexalAdminGetTokens(args.devclass, &names, &descriptions, &count);
  if (code) return fail(code);
  int status = 0;
  // An empty class is an error even for a plain listing; the message goes to stderr, so stdout
  // stays empty.
  if (count == 0) {
    tolvane_say(stderr, tolvaneText::NO_CLASS_ENTRIES, "%s", args.classWord);
    status = 1;
  } else if (args.count == 0) {
    for (int i = 0; i < count; ++i) printf("%s:%s\n", names[i], descriptions[i]);
  } else {
    // Ends at count when no name matches, which the next test reads as not found; count is tested
    // first so that names[count] is not read.
    int i = 0;
    while (i < count && strcmp(names[i], args.operand[0]) != 0) ++i;
    if (i < count) printf("%s:%s\n", names[i], descriptions[i]);
    else status = fail(ADM_TOKEN_NOT_FOUND);
  }
  // Every outcome after a successful fetch comes through here, so both arrays are released once,
  // with the count they came with.
  freeStringArray(names, count);
  freeStringArray(descriptions, count);
  return status;
}

int tolvane_printdef(const commandArgs &args) {
  if (args.count != 1) return usage();
  devInfo *info = VexalAdminGetTokenInfo(args.devclass, args.operand[0]);
  if (!info) return fail(admErrno);
  int code = VexalAdminWriteTokenInfo(stdout, info);
  VexalAdminFreeDevInfo(info);
  // The writer's own code is not passed on: any nonzero result is reported as ADM_INTERNAL_ERROR.
  return code ? fail(ADM_INTERNAL_ERROR) : 0;
}
