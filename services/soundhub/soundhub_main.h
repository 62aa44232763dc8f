// soundhub: the audio server of a Windows session, started by the monitor
// with the session slot, the memory image descriptor and the DOS memory size.
#pragma once

// The program; answers its exit status: 0 at the session's end, 1 a wrong
// argument count, 2 to 4 a bad VM id, memory image descriptor or memory
// size, 5 the packet device, 6 the mapping, 7 no answer to client-up or to
// the block request, 8 no plug-in setting, 9 a plug-in the loader refuses.
int soundhub_main(int argc, char **argv);
