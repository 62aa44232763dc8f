/*
 * Holds the one definition of the feature word behind the header's extern declaration.
 */
#include "site_features.h"

uint16_t bridge_ver_flags = QPX_FEAT_FAST_LSEEK;
