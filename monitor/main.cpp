/*
 * Passes the command line and environment unchanged to dos_main.
 */
#include "startup/startup.h"

int main(int argc, char **argv, char **envp) { dos_main(argc, argv, envp); }
