// Test entry: gives every test process its own prefix for named system objects
// (shared memory, lock files), so ctest may run tests in parallel; peer processes
// started by a test inherit it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (!getenv("QOZ_OBJECT_PREFIX")) {
        std::string prefix = "t" + std::to_string(getpid()) + "_";
        setenv("QOZ_OBJECT_PREFIX", prefix.c_str(), 1);
    }
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
