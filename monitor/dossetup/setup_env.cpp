/*
 * Prepares the DOS side of a session from the command line and the configuration. dos_setup_env
 * calls the other modules in a fixed order: options and configuration first, then drives, the DOS
 * command line and the display, then CONFIG.SYS, the shell, the environment and AUTOEXEC.BAT.
 * Later steps read what earlier ones left in sess, dos_cmdline and the other globals, so the order
 * matters.
 */
#include "setup_env.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "autoexec.h"
#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "config/options.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "devices/attach.h"
#include "dos_cmdline.h"
#include "dos_env.h"
#include "launch/dosexec.h"
#include "printmsg.h"
#include "vexalconfig.h"

char dos_cmdline[127];
std::string dos_shell_path;
bool run_autoexec = true;
int dos_env_size = 512;

namespace {
// The configured run text as a command word and one argument word.
std::vector<std::string> split_run(const char *run) {
  // Cuts at the first blank only: "edit a b" gives "edit" and "a b". append_word then treats the
  // remainder as one word, so only its first dash can become a slash.
  std::string text(run);
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

void choose_display() {
  if (opt_plus('b')) {
    sess.no_display = 1;
    return;
  }
  // A host DISPLAY turns the X display on; without one a Windows 9x session is fatal, and
  // otherwise XVEXAL can still turn it on.
  if (!sess.use_x_display && !opt_minus('x')) {
    if (getenv("DISPLAY"))
      sess.use_x_display = 1;
    else if (sess.config->session == CFG_SESSION_WIN9X)
      printmsg("DISPLAY_NOT_SET", PM_FATAL, stderr, nullptr);
    else if (getenv("XVEXAL"))
      sess.use_x_display = 1;
  }
  if (getenv("ONUNIX")) printmsg("ON_ERR", PM_FATAL, stderr, nullptr);
}
}  // namespace

void dos_setup_env(int argc, char **argv) {
  clear_attach_buffers();
  dos_env_size = 512;
  const char *short_name = "dos";
  sess.calltype = scan_cargs(&argc, &argv, &short_name);
  read_session_config();
  VexalConfig *c = sess.config;
  // An r option on the command line, with either sign, outranks the configured setting.
  bool personal = opt_given('r') ? opt_plus('r') : c->startpersonal != 0;
  setup_drives(personal);
  set_dosmemsize(opt_value('m'), c->memory);

  std::vector<std::string> run_words;
  std::vector<char *> words(argv, argv + argc);
  // The configured run text counts only when no command was given; call type 3 then makes dosx_pcl
  // treat it as one.
  if (sess.calltype == 2 && c->run && *c->run) {
    run_words = split_run(c->run);
    words.clear();
    // These pointers lead into run_words, which therefore lives outside this block and must not
    // change while words is in use.
    for (std::string &w : run_words) words.push_back(&w[0]);
    sess.calltype = 3;
    sess.no_command = 0;
  } else {
    sess.no_command = check_spcl_msg(sess.calltype == 2);
  }
  dosx_pcl(sess.calltype, short_name, drives_loc.pers_root.c_str(), words.empty() ? nullptr : words[0], dos_cmdline,
           int(words.size()), words.data());
  if (opt_given('i')) sess.ignore_dev_errors = 1;
  do_devstr(attach_list);
  choose_display();
  set_display_kind();

  // Must come before get_dos_shell, which reads the shell line found here.
  build_config_sys(get_configs());
  std::string extra;
  dos_shell_path = get_dos_shell(extra, dos_env_size);

  dos_env_clear();
  dos_env_add("COMSPEC", dos_shell_path);
  if (char cd = get_cd_letter()) dos_env_add("CD_DRIVE", std::string(1, cd));

  run_autoexec = !opt_minus('p');
  // Stays empty when AUTOEXEC.BAT is skipped or holds no PATH line, which selects the fallback
  // below.
  char path_buf[1024] = "";
  if (run_autoexec) {
    AutoexecSources src;
    src.plus_p = opt_plus('p') && *opt_value('p') ? opt_value('p') : nullptr;
    src.win9x = c->session == CFG_SESSION_WIN9X;
    src.global = c->autoexecglobal != 0;
    src.local = c->autoexeclocal != 0;
    src.priv = c->autoexecprivate;
    dosauto(dos_cmdline, src, path_buf, sizeof path_buf, my_cwd, words.empty() ? nullptr : words[0]);
  }
  build_cmdtail(dos_env_size, run_autoexec, sess.no_command != 0, extra, dos_cmdline);

  // PATH is chosen in this order: A: with +f, the first PATH line of AUTOEXEC.BAT, the host's
  // DOSPATH, the default.
  const char *dospath = getenv("DOSPATH");
  if (opt_plus('f'))
    dos_env_add_path("A:");
  else if (path_buf[0])
    dos_env_add_path(path_buf);
  else
    dos_env_add_path(dospath ? dospath : default_dos_path());
  if (char shared = get_shared_dos_letter()) dos_env_add("DOS_SHARE_DRIVE", std::string(1, shared));
  dos_env_finish();

  if (opt_plus('s')) {
    // One number from the command line applies to all three printer ports in place of their
    // separate settings.
    for (uint16_t &t : lpt_timeouts) t = uint16_t(opt('s').number);
  } else {
    lpt_timeouts[0] = uint16_t(c->lpt1timeout);
    lpt_timeouts[1] = uint16_t(c->lpt2timeout);
    lpt_timeouts[2] = uint16_t(c->lpt3timeout);
  }
}
