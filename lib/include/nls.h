// National-language set-up: the host code set (from the locale), the DOS code
// page and the Windows code set (from CODEPAGE and WIN_CODESET), their code-set
// tables, and the switches of the DOS code page while a session runs.
//
// A program calls setup_nls() once (the message printer does it on demand),
// then nlstable_init() before it translates anything.
#pragma once

#include <cstdint>

#include "kcs.h"
#include "printmsg.h"  // nls_lang, nls_path, setup_nls

constexpr int NLS_TABLE_NAME_MAX = 1023;
constexpr int NLS_LANG_MAX = 39;
// Host code set when no locale or no locale table line names one.
constexpr const char NLS_DEFAULT_CODESET[] = "8859";
constexpr const char NLS_DEFAULT_DOS_TABLE[] = "pc437";
constexpr const char NLS_DEFAULT_WIN_TABLE[] = "pc1252";
// Locale table of the installed-files directory.
constexpr const char NLS_LOCALE_TABLE[] = "locale_codeset";

extern char unix_table_name[NLS_TABLE_NAME_MAX];
extern char dos_table_name[NLS_TABLE_NAME_MAX];
extern char win_table_name[NLS_TABLE_NAME_MAX];
extern int32_t Codepage;
extern int32_t Win_Codeset;
extern kcsTable *unix_table;
extern kcsTable *dos_table;
extern kcsTable *win_table;
extern const char *kcspath_default;  // KCSPATH, else KCS_DEFAULT_PATH
extern int is_generic_locale;        // no usable locale was found
extern int user_set_unix_codeset;    // LOCALE_CODESET named the host code set
extern int16_t country;              // COUNTRY, default 1

// Loads the host, DOS and Windows tables; a missing table is a fatal message.
void nlstable_init();
// Switch the Windows or DOS table by name ("pc" and the number); a table that
// does not load is a fatal message, a bad name is only logged.
void set_win_codeset(const char *name);
void set_dos_codepage(const char *name);
// Switch the DOS table by number; a table that does not load is only logged.
void setnew_dos_codepage(int page);
// The same, then select DOS-to-host (in) or host-to-DOS (out) translation.
int setnew_dos_in_codepage(int page);
int setnew_dos_out_codepage(int page);
int current_codepage();
int is_nls_default();
int is_kcs_default();
// With code page 932: back to page 437 and the host set 8859 (a text screen
// cannot show double-byte pages). Codepage afterwards, or 0 when nothing was done.
int japanese_non_vga();
// Code-set name of a locale from the locale table, or NLS_DEFAULT_CODESET.
const char *lookup_linux_codeset(const char *locale);
