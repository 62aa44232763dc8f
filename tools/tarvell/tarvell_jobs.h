// The four jobs of the configuration command tool and what they share. Each job
// takes the whole argument vector (program name included) and answers its
// result: 0 done, 1 usage error or failure.
#pragma once

#include "vexalconfig.h"

int tarvell_options_job(int argc, char **argv);  // tarvell: list, set, delete
int tarvell_add_job(int argc, char **argv);      // addtarvell
int tarvell_delete_job(int argc, char **argv);   // deltarvell
int tarvell_list_job(int argc, char **argv);     // listtarvell

// A configuration operand: "name", "user:name" or ":name" (the caller's own).
struct configOperand {
  const char *user;  // nullptr for the caller's own
  const char *name;
};
// Splits the operand in place; a user part switches the library to owner names.
configOperand split_operand(char *operand);

// The configuration, read when it exists; nullptr after the message (result 1).
VexalConfig *read_existing(const configOperand &config);
// Writes the record under name; on failure prints the write failure. 0 or 1.
int write_config(const char *name, const VexalConfig *config);
