// The help topics of the configuration program and the help browser run.
#pragma once

#include <string>
#include <vector>

struct helpTopic {
  int topic;
  const char *page;  // HTML page name without ".html"
};

constexpr int ORLAMO_HELP_ROWS = 29;
extern const helpTopic orlamoHelpTopics[ORLAMO_HELP_ROWS];

// Directory of the help pages; the program name and the page follow.
constexpr const char HELP_PAGE_DIR[] = "/opt/daxholm/help/";
// The setting that names the help browser command.
constexpr const char HELP_BROWSER_SETTING[] = "VEXAL_HELP_BROWSER";
// Most words of a help browser command line.
constexpr int HELP_COMMAND_WORDS = 32;

// The page of the first row with the topic, or nullptr.
const char *findHelpPage(const helpTopic *table, int rows, int topic);
// "/opt/daxholm/help/<program>/<page>.html".
std::string helpPagePath(const char *program, const char *page);

// The browser's argument words: the first "%s" of the command takes the page
// path (without one the path is added after a blank), every other conversion
// ("%d", a second "%s") becomes a blank; split at blanks, empty words skipped,
// at most 32 words.
std::vector<std::string> helpCommandWords(const char *command, const std::string &page_path);

// Starts the help browser of the setting for the page without waiting (the
// child is reaped by the command runner). 0; -1 without a browser setting (after
// the message NO_HELP_BROWSER); -2 when fork failed.
int runHelpBrowser(const std::string &page_path);
