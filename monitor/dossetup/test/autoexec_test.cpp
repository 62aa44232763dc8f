// Generated AUTOEXEC.BAT and CONFIG.SYS files against golden texts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "dossetup/autoexec.h"
#include "mon_fixture.h"
#include "nls.h"
#include "vexalconfig.h"

namespace {
// Puts small AUTOEXEC.BAT and config.sys sources in place, runs the generators over them and
// compares the files they write with exact texts. The fixture removes leftover sources, sets DOS
// memory to 16384 K and clears KEYB, so a test states just what it changes. run() drives dosauto
// and reads back the file named by session_autoexec. The CONFIG.SYS tests go from get_configs to
// build_config_sys, then ask for the config line and the shell. Drive locations are set first, and
// once more after a test adds a drive.
class AutoexecTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    standard_drives();
    pers = home + "/pers";
    shared = var + "/dosroot";
    unlink((shared + "/autoexec.bat").c_str());
    unlink((pers + "/AUTOEXEC.BAT").c_str());
    unlink((pers + "/config.sys").c_str());
    set_drive_locations(config);
    setup_private_tmpdir();
    sess.dosmem_k = 16384;
    unsetenv("KEYB");
  }
  // Runs dosauto with the global and local sources; answers the file written.
  std::string run(const char *cmdline = "", const char *word = nullptr) {
    AutoexecSources src;
    src.global = true;
    src.local = true;
    // dosauto fills this buffer, so it is emptied before each call; otherwise a second run in one
    // test would start with the first run's PATH.
    path[0] = 0;
    dosauto(cmdline, src, path, sizeof path, my_cwd, word);
    // An empty name means that no file was generated, which differs from a file without text.
    return session_autoexec.empty() ? "<none>" : read_file(session_autoexec);
  }
  std::string pers, shared;
  char path[1024];
};

TEST_F(AutoexecTest, PathLinesAndAccumulator) {
  write_file(shared + "/autoexec.bat", "PATH C:\\DOS\r\n@ echo   off\r\n");
  write_file(pers + "/AUTOEXEC.BAT", "path c:\\util\n");
  // The first PATH line replaces the path, and the later one is put behind %PATH% so that it adds
  // to it. Both come out in upper case with a closing semicolon, while the echo line keeps its own
  // spacing.
  EXPECT_EQ(run(), "@PATH=C:\\DOS;\r\n@ echo   off\r\n@PATH=%PATH%C:\\UTIL;\r\n");
  EXPECT_STREQ(path, "c:\\dos;");
  struct stat st;
  ASSERT_EQ(stat(session_autoexec.c_str(), &st), 0);
  // The generated file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A bare SMARTDRV takes its size from VEXAL_SMARTDRV_PARAM, is dropped at 1088 K, and stays as
// written when it has arguments of its own or stands behind rem. A navdx line is dropped. The byte
// 0x1a ends the source even in mid-line, so "after" is never copied. A PATH line that already
// names %PATH% gets no second one.
TEST_F(AutoexecTest, LineRules) {
  struct Case {
    const char *source;
    int mem_k;
    const char *written;
  } cases[] = {
      {"SMARTDRV\r\n", 16384, "SMARTDRV 2048\r\n"},
      {"  smartdrv.exe\r\n", 16384, "SMARTDRV.EXE 2048\r\n"},
      {"SMARTDRV\r\n", 1088, "<none>"},
      {"smartdrv /x\r\n", 16384, "smartdrv /x\r\n"},
      {"rem smartdrv\r\n", 1088, "rem smartdrv\r\n"},
      {"c:\\navdx.exe /q\r\n", 16384, "<none>"},
      {"echo one\x1a\r\nafter\r\n", 16384, "echo one\r\n"},
      {"\x1a\r\nafter\r\n", 16384, "<none>"},
      {"Path=c:\\a;%PATH%\n", 16384, "@PATH=C:\\A;%PATH%;\r\n"},
  };
  setenv("VEXAL_SMARTDRV_PARAM", "2048", 1);
  for (const Case &c : cases) {
    write_file(shared + "/autoexec.bat", c.source);
    sess.dosmem_k = c.mem_k;
    EXPECT_EQ(run(), c.written) << c.source;
  }
  unsetenv("VEXAL_SMARTDRV_PARAM");
}

// A batch file is started with call, because DOS would otherwise not come back to the quit line
// after it. Without a command there is no quit line, and with use_win at 2 an echo line comes
// before the command.
TEST_F(AutoexecTest, CommandAndQuitLines) {
  write_file(shared + "/autoexec.bat", "echo hi\r\n");
  EXPECT_EQ(run("foo.bat x", "foo.bat"), "echo hi\r\n@call foo.bat x\r\n\r\n@j:\\vexal\\quit\r\n");
  EXPECT_EQ(run("edit a.txt", "edit"), "echo hi\r\n@edit a.txt\r\n\r\n@j:\\vexal\\quit\r\n");
  EXPECT_EQ(run(), "echo hi\r\n");
  sess.use_win = 2;
  EXPECT_EQ(run("win", "win"), "echo hi\r\n@echo Starting Windows\r\n@win\r\n\r\n@j:\\vexal\\quit\r\n");
}

TEST_F(AutoexecTest, HardLinkedLocalIsCopiedOnce) {
  write_file(shared + "/autoexec.bat", "echo once\r\n");
  // Both names now lead to the same inode, so the global and the local source are one file and its
  // text must appear once, not twice.
  ASSERT_EQ(link((shared + "/autoexec.bat").c_str(), (pers + "/AUTOEXEC.BAT").c_str()), 0);
  EXPECT_EQ(run(), "echo once\r\n");
}

TEST_F(AutoexecTest, CdromExtension) {
  config->drives[4].kind = CFG_DRIVE_CDROM;
  write_file(shared + "/autoexec.bat", "echo x\r\n");
  EXPECT_EQ(run(), "echo x\r\nMSCDEX /D:VEXALCD1 /L:%CD_DRIVE% /M:8\r\n");
  // A source that already has an mscdex line suppresses the added one, even with other arguments.
  write_file(shared + "/autoexec.bat", "mscdex /d:x\r\n");
  EXPECT_EQ(run(), "mscdex /d:x\r\n");
}

// No AUTOEXEC source is written, so the keyboard line is the whole output. A missing code page
// comes from Codepage, so "gr" becomes gr,437; a third field replaces keyboard.sys, and /e is not
// doubled. A language starting with a digit or a two-digit code page gives no line at all.
TEST_F(AutoexecTest, KeyboardLines) {
  Codepage = 437;
  struct Case {
    const char *keyb;
    const char *line;
  } plain[] = {
      {"gr,850", "@j:\\dos\\keyb gr,850,j:\\dos\\keyboard.sys /e\r\n"},
      {"gr", "@j:\\dos\\keyb gr,437,j:\\dos\\keyboard.sys /e\r\n"},
      {"gr+,850,c:/k.sys", "@j:\\dos\\keyb gr,850,c:\\k.sys /e\r\n"},
      {"gr,850 /e /x", "@j:\\dos\\keyb gr,850,j:\\dos\\keyboard.sys /e /x\r\n"},
      {"1r,850", "<none>"},
      {"gr,85", "<none>"},
  };
  for (const Case &c : plain) {
    setenv("KEYB", c.keyb, 1);
    EXPECT_EQ(run(), c.line) << c.keyb;
  }
  // This must follow the plain cases, because runs from now on find this DOSVER and use the other
  // form: "gr" gains a plus, an explicit minus stays, and /id:129 is dropped.
  write_file(shared + "/version.dos", "DOSVER=\"D7.1\"\n");
  Case d_dos[] = {{"gr,850", "@j:\\dos\\keyb gr+,850\r\n"},
                  {"gr-,850 /id:129", "@j:\\dos\\keyb gr-,850\r\n"}};
  for (const Case &c : d_dos) {
    setenv("KEYB", c.keyb, 1);
    EXPECT_EQ(run(), c.line) << c.keyb;
  }
  setenv("DOS_KEYBOARDTYPE", "AX", 1);
  EXPECT_EQ(run(), "<none>");
  unsetenv("DOS_KEYBOARDTYPE");
  unsetenv("KEYB");
}

TEST_F(AutoexecTest, ConfigSysWithPartitionLines) {
  dir_drive('z', home + "/zdrive");
  // The locations were worked out in SetUp before drive z existed, so they are worked out again.
  set_drive_locations(config);
  config->configglobal = 1;
  config->configlocal = 1;
  write_file(shared + "/config.sys", "files=40\r\n  SHELL = C:\\4DOS.COM /E:1024 /P /K X\r\n");
  write_file(pers + "/config.sys", "device=c:\\part.sys 2\r\n");
  std::string list = get_configs();
  // The list has a comma at both ends and names the global source before the local one.
  EXPECT_EQ(list, "," + shared + "/config.sys," + pers + "/config.sys,");
  build_config_sys(list);
  // The SHELL line is left out of the written file; its contents come back through get_dos_shell
  // below.
  EXPECT_EQ(read_file(session_config),
            "files=40\r\ndevice=c:\\part.sys 2\r\n"
            "devicehigh=j:\\vexal\\lib\\part.sys 9\r\ndevicehigh=j:\\vexal\\lib\\part.sys 2\r\n");
  std::string line = dos_config_line();
  // The first byte is a count, two less than the length of the line, and the remaining bytes match
  // the line.
  EXPECT_EQ(dos_config_line_bytes[0], char(line.size() - 2));
  EXPECT_EQ(dos_config_line_bytes.substr(1), line.substr(1));
  int env = 512;
  std::string extra;
  EXPECT_EQ(get_dos_shell(extra, env), "c:\\4dos.com");
  EXPECT_EQ(env, 1024);
  // /E went into env and /P is dropped; what follows is kept in lower case without its slash.
  EXPECT_EQ(extra, "k x");
}

TEST_F(AutoexecTest, NoConfigSys) {
  build_config_sys("");
  EXPECT_TRUE(session_config.empty());
  EXPECT_EQ(dos_config_line_bytes, std::string("\0\r\0", 3));
  // "+e" alone does not select CONFIG.SYS sources.
  config->configglobal = config->configlocal = 0;
  free(config->configprivate);
  config->configprivate = nullptr;
  opt('e').flag = '+';
  // The cast lets a literal stand in a char pointer, so nothing may write through this value.
  opt('e').value = const_cast<char *>("my.sys");
  EXPECT_EQ(get_configs(), "");
  config->configglobal = 1;
  // The file named by +e takes the place of the global source, but needs a source to be switched
  // on. With the flag at minus the list is empty even though configglobal is still 1.
  EXPECT_EQ(get_configs(), ",my.sys,");
  opt('e').flag = '-';
  EXPECT_EQ(get_configs(), "");
}

TEST_F(AutoexecTest, DosShellChoices) {
  int env = 512;
  std::string extra;
  EXPECT_EQ(get_dos_shell(extra, env), "j:\\DOS\\COMMAND.COM");
  write_file(pers + "/command.com", "");
  EXPECT_EQ(get_dos_shell(extra, env), "h:\\COMMAND.COM");
  unlink((pers + "/command.com").c_str());
  // With the personal command.com gone, DOS_SHELL decides: /e sets env to 2048 and /c leaves no
  // trace in extra. The f option then wins over DOS_SHELL.
  mon.dosconfig = "DOS_SHELL=c:\\x.com /c /e:2048";
  EXPECT_EQ(get_dos_shell(extra, env), "c:\\x.com");
  EXPECT_EQ(env, 2048);
  EXPECT_EQ(extra, "");
  opt('f').flag = '+';
  EXPECT_EQ(get_dos_shell(extra, env), "A:\\COMMAND.COM");
}
}  // namespace
