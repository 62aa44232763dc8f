// The session configuration of this run and the DOS memory size.
#pragma once

void read_session_config();
// Deletes a temporary configuration (name beginning ".tmp") at exit.
void delete_tmp_config();
void set_dosmemsize(const char *text, int configured_mb);
int get_dosmemsize_k();
void set_dosmemsize_k(int kb);
