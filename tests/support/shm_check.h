// Helpers for tests that use named shared memory: the objects of this test process
// that lie in /dev/shm, and a fixture that fails a test which leaves one behind.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// Names (as in /dev/shm) of the objects carrying this process's object prefix.
std::vector<std::string> leftoverSharedObjects();

// Fails the test when it ends with objects of this test's prefix still in /dev/shm
// (and removes them, so that one fault does not spill into the next test).
class NoLeftoverShm : public ::testing::Test {
protected:
    void TearDown() override;
};

} // namespace testsupport
