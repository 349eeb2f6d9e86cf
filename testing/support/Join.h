// Joins a worker thread that a bounded wait saw end, so a test whose worker never ends fails
// instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vardo::test {

// Joins the worker when ended (the caller's bounded wait for it succeeded). A worker that did not
// end fails the test and ends the program: it can be neither joined nor left running on the
// test's objects.
inline void JoinEnded(std::thread& worker, bool ended) {
    if (!ended) {
        ADD_FAILURE() << "a worker thread did not end";
        std::fprintf(stderr, "a worker thread never ended; the test program ends here\n");
        std::fflush(nullptr);
        std::abort();
    }
    worker.join();
}

} // namespace vardo::test
