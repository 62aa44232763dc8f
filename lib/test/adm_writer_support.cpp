/*
 * Builds device records, installs a token database and checks what the reader makes of it. The
 * record makers all start from newRecord and fill the union member that matches the attach type.
 * installDatabase must run before the read-back checks, which load a record through the reader and
 * compare its describeRecord text with that of the expected one.
 */
#include "adm_writer_support.h"

#include "adm_describe.h"
#include "cfg_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace admtest {

Record newRecord(int attachtype, int failure, int access) {
    Record r(VexalAdminNewDevInfo());
    r->attachtype = attachtype;
    r->failureaction = failure;
    r->useraccess = access;
    return r;
}

// The caller puts the list into a record, which then owns it; nothing here frees it.
devRange* rangeList(std::initializer_list<devRange> ranges) {
    auto* list = static_cast<devRange*>(malloc(ranges.size() * sizeof(devRange)));
    std::copy(ranges.begin(), ranges.end(), list);
    return list;
}

Record spooler(const char* command) {
    Record r = newRecord(ADM_ATTACH_SPOOLER);
    // The record gets its own copy, so it does not depend on how long the argument lives.
    r->u.spooler.printercommand = strdup(command);
    return r;
}

Record drive(const char* name, int options) {
    Record r = newRecord(ADM_ATTACH_DRIVE);
    r->u.drive.drivename = strdup(name);
    r->u.drive.driveoptions = options;
    return r;
}

Record direct(std::initializer_list<int> irqs, std::initializer_list<devRange> ports) {
    Record r = newRecord(ADM_ATTACH_DIRECT, ADM_FAILURE_ABORT);
    devDirect& d = r->u.direct;
    // irqcount is both the next free slot and the final count, so it has to start at zero: {5, 7}
    // fills irq[0] and irq[1] and leaves 2. The list must fit the array in the record.
    for (int irq : irqs) d.irq[d.irqcount++] = irq;
    if (ports.size()) {
        d.ioports = rangeList(ports);
        d.iocount = static_cast<int32_t>(ports.size());
    }
    return r;
}

std::string adminPath(const std::string& name) { return std::string(ADM_DIR) + "/" + name; }

std::string adminFile(const std::string& name) { return cfgtest::readFile(adminPath(name)); }

void installDatabase(const std::string& tokens, const Files& details) {
    // A failed ASSERT returns from this function, so the deletion below is not reached unless
    // VEXAL_ISOLATED is set.
    ASSERT_TRUE(getenv("VEXAL_ISOLATED")) << "changes the admin directory: runs only inside the isolated tree";
    ASSERT_EQ(system("mkdir -p /usr/vexal/admin && find /usr/vexal/admin -mindepth 1 -delete"), 0);
    for (const auto& f : details) cfgtest::writeFile(adminPath(f.first), f.second, 0664);
    cfgtest::writeFile(ADM_TOKENS_FILE, tokens, 0664);
}

std::vector<std::string> adminListing() {
    std::vector<std::string> names;
    if (DIR* d = opendir(ADM_DIR)) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives names in no fixed order; sorting lets tests compare the list directly. A
    // directory that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

::testing::AssertionResult same(devInfo* got, const devInfo& expected, const std::string& what) {
    if (!got) return ::testing::AssertionFailure() << what << " not read back, code " << admErrno;
    // Both texts are made before the free, because the failure message still needs them.
    std::string a = describeRecord(*got), b = describeRecord(expected);
    VexalAdminFreeDevInfo(got);
    if (a != b) return ::testing::AssertionFailure() << what << " reads back as\n  " << a << "\nnot\n  " << b;
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult readsBack(const std::string& detail, const devInfo& expected) {
    return same(VexalAdminReadInfoFile(adminPath(detail).c_str()), expected, detail);
}

::testing::AssertionResult tokenReadsBack(int devclass, const char* name, const devInfo& expected) {
    return same(VexalAdminGetTokenInfo(devclass, name), expected, name);
}

}  // namespace admtest
