// soundhub: the audio server a Windows session's monitor starts.
#include "soundhub_main.h"

int main(int argc, char **argv) { return soundhub_main(argc, argv); }
