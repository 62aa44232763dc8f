// The first configurations of a new user: the personal drive below the home
// directory, then "dos" and "win" naming it.
#pragma once

// Makes the personal drive ("HOME/" + VEXAL_REL_HOMEDRV_DIR, default "win")
// and writes "dos" and then "win"; 0, CFG_MEMORY when a record cannot be made,
// CORVATH_WRITE_FAILED. Running out of memory for a path ends the program with
// CORVATH_NO_MEMORY.
int make_first_configurations(const char *dos_root);
