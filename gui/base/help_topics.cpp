/*
 * Turns a help topic number into a page and opens it in the configured browser. findHelpPage
 * yields the page name, helpPagePath builds the file path from it, and runHelpBrowser reads the
 * command setting, has helpCommandWords put the path in and split the line, then spawns the child
 * without waiting for it. The only data kept here is the constant topic table.
 */
#include "help_topics.h"

#include <cstring>

#include "cmd_runner.h"
#include "printmsg.h"
#include "spawn.h"
#include "vxlenv.h"
#include "vxllog.h"

// The rows are not sorted by topic (34 comes before 22, 15 after 23), so a lookup has to scan
// them. The row constant must match the list: with fewer rows than it says, the rest would be
// topic 0 with a null page.
const helpTopic orlamoHelpTopics[ORLAMO_HELP_ROWS] = {
    {1, "vexal_setup"},          {2, "ps_opt_view"},         {3, "ps_drv_view"},
    {4, "ps_dev_view"},          {5, "ps_dsp_view"},         {6, "ps_save_as"},
    {8, "ps_drv_devprop"},       {11, "ps_dev_detail"},      {13, "system_wide"},
    {14, "startup_files"},       {16, "locale_setup"},       {17, "virtual_disk"},
    {18, "create_dos_images"},   {19, "load_windows_cd"},    {34, "personal_admin"},
    {22, "token_com_direct"},    {21, "token_com_virtual"},  {23, "token_custom_direct"},
    {15, "token_custom_virtual"}, {24, "token_vdrive"},      {25, "token_print_direct"},
    {26, "token_print_spool"},   {27, "volcreate"},          {29, "new_token_drive"},
    {30, "new_token_printer"},   {31, "new_token_dv"},       {7, "select_file"},
    {28, "dir_browser"},         {36, "KeyConfig"},
};

const char *findHelpPage(const helpTopic *table, int rows, int topic) {
  for (int i = 0; i < rows; ++i)
    if (table[i].topic == topic) return table[i].page;
  return nullptr;
}

std::string helpPagePath(const char *program, const char *page) {
  return std::string(HELP_PAGE_DIR) + program + "/" + page + ".html";
}

std::vector<std::string> helpCommandWords(const char *command, const std::string &page_path) {
  // Every conversion but the first "%s" ("%d", a second "%s", a lone '%')
  // becomes one blank.
  std::string line;
  bool placed = false;
  for (const char *p = command; *p; ++p) {
    if (*p != '%') {
      line += *p;
      continue;
    }
    // At a '%' that ends the command, p[1] is the terminator, so this look ahead stays inside the
    // string.
    if (p[1] == 's' && !placed) {
      line += page_path;
      placed = true;
    } else {
      line += ' ';
    }
    // Steps over the conversion letter, but not over the terminator, which the loop must still
    // see.
    if (p[1]) ++p;
  }
  if (!placed) line += " " + page_path;
  if (dbgEnable & LOG_LIB_TRACE) debug_printf("About to execute: %s\n", line.c_str());
  std::vector<std::string> words;
  size_t start = 0;
  // "view -n %d %s" with page /p.html gives the line "view -n   /p.html" and the words "view",
  // "-n", "/p.html". Words beyond the limit are dropped.
  while (words.size() < static_cast<size_t>(HELP_COMMAND_WORDS)) {
    start = line.find_first_not_of(' ', start);
    if (start == std::string::npos) break;
    size_t end = line.find(' ', start);
    words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end;
  }
  return words;
}

int runHelpBrowser(const std::string &page_path) {
  const char *command = getVexalEnv(HELP_BROWSER_SETTING);
  if (!command || !*command) {
    debug_printf("No help browser available\n");
    printmsg("NO_HELP_BROWSER", 0, stderr, "%s%s", page_path.c_str(), HELP_BROWSER_SETTING);
    return -1;
  }
  std::vector<std::string> words = helpCommandWords(command, page_path);
  // Guards argv[0] below, which needs at least one word.
  if (words.empty()) return -1;
  std::vector<char *> argv = spawnVector(words);
  initCmdRunner();
  pid_t pid = spawnProgram(argv[0], argv.data(), SpawnOutput::inherit);
  if (pid < 0) {
    debug_printf("fork() failed \n");
    return -2;
  }
  watchChild(pid, nullptr, nullptr);
  return 0;
}
