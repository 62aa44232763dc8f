// Message printer: catalogue messages by message id, the error and exit path of
// every program.
//
// printmsg("DEV_NA", 0, stderr, "%s", device) prints the text of DEV_NA from the
// domain "KRT.QPX.UNIX.SOVAN" with "%1" the program name and "%2" the device. An
// id that the catalogue lacks prints "<program>: ERROR DEV_NA: <device>".
#pragma once

#include <cstdio>

// Flag word of printmsg.
enum : int {
  PM_FATAL = 0x1,     // about_to_exit, output, sovan_done, exit status 10
  PM_LOGONLY = 0x2,   // to the log stream (dropped while logging is off)
  PM_BLOCK = 0x4,     // wait for Enter after writing
  PM_MSGTYPE = 0x8,   // message window type in bits 12-15
  PM_TIMEOUT = 0x10,  // time-out in seconds in bits 16-23
};
constexpr int PM_TYPE_SHIFT = 12;
constexpr int PM_TYPE_MASK = 0xf;
constexpr int PM_TIMEOUT_SHIFT = 16;
constexpr int PM_TIMEOUT_MASK = 0xff;
constexpr int PM_TYPE(int type) { return PM_MSGTYPE | ((type & PM_TYPE_MASK) << PM_TYPE_SHIFT); }
constexpr int PM_TIME(int seconds) {
  return PM_TIMEOUT | ((seconds & PM_TIMEOUT_MASK) << PM_TIMEOUT_SHIFT);
}

// Exit status of a program ended by a fatal message.
constexpr int PM_EXIT_FATAL = 10;
// Stream argument that writes nowhere (log, save file and window only).
#define PM_NO_STREAM (reinterpret_cast<FILE *>(-1))

// Domains and the message window program.
constexpr const char PM_SOVAN_DOMAIN[] = "KRT.QPX.UNIX.SOVAN";
constexpr const char PM_QPX_DOMAIN[] = "KRT.QPX.UNIX";
constexpr const char PM_NOTEBOX[] = "/usr/lib/vexal/notebox";
// Catalogue name and fallback language.
constexpr const char PM_CATALOGUE[] = "vexalmsg";
constexpr const char PM_FALLBACK_LANG[] = "En";
// Default catalogue path template.
constexpr const char PM_NLS_PATH[] = "/usr/lib/vexal/%N/%L.%C";

// Hooks that every program defines; the fatal path calls about_to_exit before
// the message is shown and sovan_done after it.
void about_to_exit(const char *msg_id);
void sovan_done();

// Printer globals.
extern int use_X;                    // show messages with the message window
extern const char *backup_message;   // default text of the next message only
extern const char *last_message;     // last text written
extern void (*x_prnmsg_callback)();  // run before a fatal message execs the window
extern int using_vispane;            // display is the X display program ("-s")
extern const char *nls_file;         // catalogue name, "vexalmsg"
// Catalogue language and path template, chosen by the national-language set-up
// (setup_nls); nls_path stays nullptr until it has run.
extern char nls_lang[40];
extern const char *nls_path;
void setup_nls();

// arg_types: nullptr or printf conversions, one per argument ("%s%d"); at most
// 16 argument words (a double takes two).
void printmsg(const char *msg_id, int flags, FILE *stream, const char *arg_types, ...);
// Writes one finished text to the stream (or window), log and save file.
void do_output(const char *text, FILE *stream, FILE *save_file, int fatal, int msgtype,
               int timeout, int blocking);
void printout_string(const char *text);
// Shows a text with the message window; a fatal one replaces the process.
void x_prnmsg(const char *text, int exit_value, int fatal, int msgtype, int timeout);
// "Press Enter" and wait for one character (at most `seconds` when nonzero).
void block_func(int seconds);
// Catalogue text of token in "KRT.QPX.UNIX.SOVAN", or default_text.
const char *get_nls_string(const char *token, const char *default_text);
void init_xprnmsg(void (*callback)());
void set_using_vispane(int flag);
// Opens the message catalogue once per process.
void open_message_file();
