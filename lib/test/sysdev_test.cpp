/*
 * Checks the calls that open a numbered or the generic device node, and the wrappers that send
 * commands through the open one, against a fake that answers opens and requests from a script and
 * records them. A case first queues answers with answerOpen and answerRequests, then makes the
 * call, then reads back opens, requests and closes. The node counter and the current descriptor
 * belong to the process, so each case runs in a fresh one, where numbering starts at 128 and no
 * node is open.
 */
#include "sysdev.h"

#include "fake_sysnode.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>

namespace {

std::string node(int n) { return std::string(SYSCALL_NODE_PREFIX) + std::to_string(n); }

// Needs an open descriptor: for a closed one fcntl answers -1, whose bits include FD_CLOEXEC, and
// the result would be true. The callers check fd >= 0 first.
bool closeOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Asking for a name uses it up: each call moves the counter on by one, so two calls give 128 and
// 129.
TEST(SysCallNodes, NamesCountUpFrom128) {
    inFreshProcess([] {
        EXPECT_EQ(sysCallNodeName(), node(128));
        EXPECT_EQ(sysCallNodeName(), node(129));
    });
}

TEST(SysCallNodes, BusyAndInterruptedNodesAreSkipped) {
    inFreshProcess([] {
        // The list holds one errno per open of that node, with 0 for success. Nodes 128 to 130
        // fail and 131 opens, which makes four opens in all. An interrupted open of a numbered
        // node moves on to the next number, unlike the generic node, which is tried again.
        fakenode::answerOpen(node(128), {EBUSY});
        fakenode::answerOpen(node(129), {EINTR});
        fakenode::answerOpen(node(130), {EBUSY});
        fakenode::answerOpen(node(131), {0});
        int fd = openSysCall();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(getSysCallFd(), fd);
        const auto& opens = fakenode::opens();
        ASSERT_EQ(opens.size(), 4u);
        EXPECT_EQ(opens.back().path, node(131));
        for (const auto& o : opens) {
            // The access mode is a value within the O_ACCMODE bits and not a flag of its own, so
            // it has to be masked out before comparing. O_EXCL is required on the failed attempts
            // as well.
            EXPECT_EQ(o.flags & O_ACCMODE, O_RDWR) << o.path;
            EXPECT_TRUE(o.flags & O_EXCL) << o.path;
        }
        EXPECT_TRUE(closeOnExec(fd));
        EXPECT_EQ(closeSysCall(), 0);
        // Closing also forgets the descriptor, so a later wrapper call can't use a number that may
        // by then belong to another file.
        EXPECT_EQ(getSysCallFd(), -1);
        EXPECT_EQ(fakenode::closes().size(), 1u);
    });
}

TEST(SysCallNodes, OtherErrorsAreReturnedNegated) {
    // Errors other than EBUSY and EINTR end the search at once. The busy node 128 comes first to
    // show that the error of a later node, here 129, is the one returned, as -errno, and that no
    // descriptor is kept.
    for (int error : {ENOENT, EACCES, ENXIO}) {
        inFreshProcess([error] {
            fakenode::answerOpen(node(128), {EBUSY});
            fakenode::answerOpen(node(129), {error});
            EXPECT_EQ(openSysCall(), -error);
            EXPECT_EQ(getSysCallFd(), -1);
        });
    }
    inFreshProcess([] { EXPECT_EQ(openSysCall(), -ENOENT); });  // no node directory at all
}

TEST(SysCallNodes, SessionNodeIsNotInheritedByExec) {
    inFreshProcess([] {
        fakenode::answerOpen(node(128), {0});
        int fd = openSysCall();
        ASSERT_GE(fd, 0);
        // system() forks and then executes a shell. The fork copies the descriptor and the exec
        // drops it if it is marked close-on-exec, so /proc/self/fd of the new program must have no
        // such entry.
        std::string check = "test ! -e /proc/self/fd/" + std::to_string(fd);
        EXPECT_EQ(system(check.c_str()), 0);
    });
}

TEST(SysCallNodes, GenericNodeRetriesInterruptedOpenAndIsKept) {
    inFreshProcess([] {
        // Two interruptions and a success on the same node must give three opens. The descriptor
        // then becomes the current one, just as with a numbered node.
        fakenode::answerOpen(SYSCALL_GENERIC_NODE, {EINTR, EINTR, 0});
        int fd = openGenericSysCall();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fakenode::opens().size(), 3u);
        EXPECT_EQ(fakenode::opens().back().flags & O_ACCMODE, O_RDWR);
        EXPECT_EQ(getSysCallFd(), fd);
        EXPECT_TRUE(closeOnExec(fd));
    });
    inFreshProcess([] {
        fakenode::answerOpen(SYSCALL_GENERIC_NODE, {EACCES});
        // A failure here is a plain -1, where openSysCall returns the negated errno.
        EXPECT_EQ(openGenericSysCall(), -1);
        EXPECT_EQ(getSysCallFd(), -1);
    });
}

struct WrapperCase {
    const char* name;
    std::function<int()> call;  // the wrapper's answer, 0 for those that answer nothing
    // False for the wrappers that return nothing; the 0 from their lambda is then not compared.
    bool answers;
    uint32_t command;
    // The expected words a1, a2 and so on, in order. Words beyond the end of this list are not
    // compared.
    std::vector<uint32_t> args;
};

TEST(SysCallWrappers, SendTheirCommandAndArguments) {
    const WrapperCase cases[] = {
        {"makevmsvr", [] { return makevmsvr(7, 2, 1); }, true, 0x00, {7, 2, 1}},
        {"start_vm", [] { start_vm(0x1234fffe, 0xf000fff0, 0x1, 9); return 0; }, false, 0x02,
         {0x1234fffe, 0xf000fff0, 0x1, 9}},
        {"makevmproc", [] { return makevmproc(3); }, true, 0x05, {3}},
        {"setsync", [] { setsync(3, 0x8); return 0; }, false, 0x06, {3, 0x8}},
        {"waitsync", [] { return waitsync(3, 0x1); }, true, 0x07, {3, 0x1}},
        {"dossvr_ready", [] { dossvr_ready(); return 0; }, false, 0x09, {}},
        {"clearsync", [] { clearsync(4, 0x10); return 0; }, false, 0x0a, {4, 0x10}},
        {"readsync", [] { return readsync(5); }, true, 0x0b, {5}},
        {"vexal_test", [] { return vexal_test(1, 2, 3, 4); }, true, 0x10, {1, 2, 3, 4}},
        {"sysCallCmd0x11", [] { return sysCallCmd0x11(); }, true, 0x11, {}},
        {"get_flopinfo", [] { return get_flopinfo(); }, true, 0x12, {}},
        {"devinfo_done", [] { return devinfo_done(2, 5); }, true, 0x14, {2, 5}},
        {"init_vpi_ptr", [] { return init_vpi_ptr(0, 0x300); }, true, 0x16, {0, 0x300}},
        {"sysCallCmd0x1a", [] { return sysCallCmd0x1a(11); }, true, 0x1a, {11}},
        {"prepvmproc", [] { prepvmproc(); return 0; }, false, 0x1c, {}},
        {"sysCallCmd0x20", [] { sysCallCmd0x20(); return 0; }, false, 0x20, {}},
        {"sysCallCmd0x21", [] { return sysCallCmd0x21(); }, true, 0x21, {}},
        {"sysCallCmd0x22", [] { return sysCallCmd0x22(12); }, true, 0x22, {12}},
        {"sysCallCmd0x23", [] { return sysCallCmd0x23(); }, true, 0x23, {}},
        {"map_wrap", [] { return map_wrap(); }, true, 0x24, {}},
        {"sysCallCmd0x26", [] { return sysCallCmd0x26(13); }, true, 0x26, {13}},
        {"get_session_slot", [] { return get_session_slot(); }, true, 0x29, {}},
        {"get_enh_allowed", [] { return get_enh_allowed(); }, true, 0x33, {}},
    };
    inFreshProcess([&cases] {
        fakenode::answerOpen(node(128), {0});
        int fd = openSysCall();
        ASSERT_GE(fd, 0);
        for (const auto& c : cases) {
            // The fake's record grows over the whole table, so each case looks just at the
            // requests from this index on.
            size_t before = fakenode::requests().size();
            // Each pair is a return value and an errno. Two EINTR failures and then 42 make a
            // wrapper send the same request three times and return 42.
            fakenode::answerRequests({{-1, EINTR}, {-1, EINTR}, {42, 0}});
            int result = c.call();
            if (c.answers) {
                EXPECT_EQ(result, 42) << c.name;
            }
            const auto& issued = fakenode::requests();
            ASSERT_EQ(issued.size(), before + 3) << c.name << ": interrupted requests are repeated";
            for (size_t i = before; i < issued.size(); ++i) {
                const auto& r = issued[i];
                EXPECT_EQ(r.fd, fd) << c.name;
                // The request code is 0 for each wrapper; the command travels in the first word of
                // the block instead.
                EXPECT_EQ(r.code, 0u) << c.name;
                EXPECT_EQ(r.block.command, c.command) << c.name;
                const uint32_t words[] = {r.block.a1, r.block.a2, r.block.a3, r.block.a4};
                for (size_t a = 0; a < c.args.size(); ++a) EXPECT_EQ(words[a], c.args[a]) << c.name << " a" << a + 1;
            }
        }
    });
}

TEST(SysCallWrappers, FailuresReachTheCallerUnchanged) {
    inFreshProcess([] {
        fakenode::answerOpen(node(128), {0});
        ASSERT_GE(openSysCall(), 0);
        // An error other than EINTR isn't retried: one request goes out, and the caller gets -1
        // with errno as it was set.
        fakenode::answerRequests({{-1, ESRCH}});
        errno = 0;
        EXPECT_EQ(waitsync(9, 1), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(fakenode::requests().size(), 1u);
        // This word is negative as an int, yet it is a result and not a failure, so readsync must
        // pass it on bit for bit and not judge by the sign.
        fakenode::answerRequests({{static_cast<int>(0x80000010u), 0}});
        EXPECT_EQ(readsync(0), static_cast<int>(0x80000010u));  // the sync word as returned
    });
}

TEST(SysCallWrappers, PointerArgumentsAddressTheirRecords) {
    inFreshProcess([] {
        fakenode::answerOpen(node(128), {0});
        ASSERT_GE(openSysCall(), 0);
        // Makes the fake copy the bytes a SETUP_EM request points to while the request is made, so
        // the record can be examined after setup_em has returned.
        fakenode::capturePointee(SETUP_EM, sizeof(em_setup));
        EXPECT_EQ(setup_em(0x35, 0xbf00206c, 0xbf002084, 0x3d, 0xbf0ffff0), 0);
        const auto& r = fakenode::requests().back();
        EXPECT_EQ(r.block.command, 0x15u);
        ASSERT_EQ(r.pointee.size(), sizeof(em_setup));
        em_setup sent;
        memcpy(&sent, r.pointee.data(), sizeof sent);
        EXPECT_EQ(sent.cs, 0x35u);
        EXPECT_EQ(sent.v86_entry, 0xbf00206cu);
        EXPECT_EQ(sent.pm_entry, 0xbf002084u);
        EXPECT_EQ(sent.ss, 0x3du);
        EXPECT_EQ(sent.stack, 0xbf0ffff0u);

        uint32_t layout[16] = {};
        EXPECT_EQ(map_memimg(reinterpret_cast<const memimg*>(layout)), 0);
        EXPECT_EQ(fakenode::requests().back().block.command, 0x30u);
        // An argument word has 32 bits, so the address is cut to that width before it is compared.
        EXPECT_EQ(fakenode::requests().back().block.a1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(layout)));
    });
}

TEST(SysCallWrappers, EnhancedModeQueryUsesGenericNodeWhenNoneIsOpen) {
    inFreshProcess([] {
        // With no node open, get_enh_allowed opens the generic node for one request, retrying an
        // interrupted open, and closes it again. The descriptor closed must be the one the request
        // used, and the current descriptor stays -1, whereas openGenericSysCall would have kept
        // it.
        fakenode::answerOpen(SYSCALL_GENERIC_NODE, {EINTR, 0});
        fakenode::answerRequests({{1, 0}});
        EXPECT_EQ(get_enh_allowed(), 1);
        ASSERT_EQ(fakenode::requests().size(), 1u);
        EXPECT_EQ(fakenode::requests()[0].block.command, 0x33u);
        EXPECT_EQ(fakenode::closes().size(), 1u);
        EXPECT_EQ(fakenode::closes()[0], fakenode::requests()[0].fd);
        EXPECT_EQ(getSysCallFd(), -1);
    });
    inFreshProcess([] {
        // No open is scripted, so no node can be opened; the answer is -1 and no request may be
        // sent.
        EXPECT_EQ(get_enh_allowed(), -1);
        EXPECT_TRUE(fakenode::requests().empty());
    });
}

}  // namespace
