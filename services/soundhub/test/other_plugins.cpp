// Two plug-ins the loader must tell apart from a good one: built from this
// one source, one without plugin_info (OTHER_PLUGIN_NO_TABLE), and one whose
// plugin_info calls a function nothing defines, so that immediate binding
// refuses it (OTHER_PLUGIN_UNBOUND).
#include "plugins/output_plugin.h"

#if defined(OTHER_PLUGIN_NO_TABLE)
extern "C" __attribute__((visibility("default"))) int soundhub_test_no_table() { return 0; }
#elif defined(OTHER_PLUGIN_UNBOUND)
extern "C" const outputplugin *soundhub_test_defined_nowhere();
const outputplugin *plugin_info() { return soundhub_test_defined_nowhere(); }
#endif
