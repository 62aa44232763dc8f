// A device-token record as one line of text, field by field, so that tests can
// compare records and show how they differ.
#pragma once

#include "vexaladmin.h"

#include <string>

// Everything the record holds for its attach type (the class index left out).
std::string describeRecord(const devInfo& info);
