// The hot-key operations: crt's view and redraw, and the requests to dos.
#pragma once

void updown_screen();  // crt: flip between the top and bottom views
void redraw_screen();  // crt: redraw
void kill_dos();       // dos: end the session
// dos: a host shell, or suspend; keyterm sends nothing until dos says go on.
void new_shell();
void suspend_dos();
