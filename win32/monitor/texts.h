// String resources of the monitor (used by the resource script and the tests).
#pragma once

#define IDS_NOTHING_TO_CONFIGURE 500
#define IDS_USE_CONFIG_TO_ADD 501
#define IDS_PRINT_MANAGER 700

#define TEXT_NOTHING_TO_CONFIGURE "There is nothing to configure for this port."
#define TEXT_USE_CONFIG_TO_ADD "Use xvxlconfig to add printer ports."
#define TEXT_PRINT_MANAGER "Print Manager"
