// Runs a test body in a forked child, so that process-wide state of the code under
// test (kept descriptors, cached directories, once-per-process actions) starts fresh.
// Failures inside the child are printed there and fail the calling test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

template <class Body>
void inFreshProcess(Body body) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();  // _exit below skips the check at exit
#endif
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
