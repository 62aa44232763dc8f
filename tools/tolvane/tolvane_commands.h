// The commands of the device token tool. Each takes the class index, the class
// word and the operands after the command word, writes its output and its
// messages, and answers the exit status (0 or 1).
#pragma once

struct commandArgs {
  int devclass;
  const char *classWord;
  int count;             // operands after the command word
  char *const *operand;  // operand[0] .. operand[count - 1]
};

int tolvane_add(const commandArgs &args, int update);
int tolvane_delete(const commandArgs &args);
int tolvane_list(const commandArgs &args);
int tolvane_printdef(const commandArgs &args);
