// Shared by the token writer's tests: a token database installed in the admin
// directory of the isolated tree, records made field by field, and what the
// reader reads back.
#pragma once

#include "vexaladmin.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace admtest {

struct RecordFree {
    void operator()(devInfo* d) const { VexalAdminFreeDevInfo(d); }
};
using Record = std::unique_ptr<devInfo, RecordFree>;

Record newRecord(int attachtype, int failure = ADM_FAILURE_WARN, int access = ADM_ACCESS_ANY);
// A range list the record owns.
devRange* rangeList(std::initializer_list<devRange> ranges);
Record spooler(const char* command);
Record drive(const char* name, int options);
Record direct(std::initializer_list<int> irqs, std::initializer_list<devRange> ports);

using Files = std::vector<std::pair<std::string, std::string>>;
// A fresh admin directory holding the tokens file and the detail files.
void installDatabase(const std::string& tokens, const Files& details);
std::string adminPath(const std::string& name);
std::string adminFile(const std::string& name);
// The names in the admin directory, sorted.
std::vector<std::string> adminListing();
// The detail file read back by the reader gives the record.
::testing::AssertionResult readsBack(const std::string& detail, const devInfo& expected);
// The token's record as the reader finds it through the tokens file.
::testing::AssertionResult tokenReadsBack(int devclass, const char* name, const devInfo& expected);

}  // namespace admtest
