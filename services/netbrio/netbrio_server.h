// netbrio: start-up, the event loop and the responses to the guest.
#pragma once

// The program, with the command line the monitor builds for a server the
// guest names; answers the exit status.
int netbrio_main(int argc, char **argv);
