// The detail text of a custom device token, as the Devices panel's detail
// viewer shows it: the header lines, then the resource lists of the record's
// attach type, each followed (for a direct device) by its remapped list.
#pragma once

#include <string>

#include "vexaladmin.h"

// Labels of the lines the viewer names itself.
constexpr const char DETAIL_MEMORY_LABEL[] = "MemMappedIO";
constexpr const char DETAIL_REMAPPED_PORTS_LABEL[] = "Remapped IOPort";
constexpr const char DETAIL_REMAPPED_MEMORY_LABEL[] = "Remapped MemIO";

// The whole text for the token name and its record.
std::string deviceDetailText(const char *token, const devInfo &info);
