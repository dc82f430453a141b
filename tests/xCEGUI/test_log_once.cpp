// The bounded log of problems found in markup: what a peer's texts leave in the log
// and in memory stays bounded however many and however long the problems are.
#include "cegui_harness.h"

#include "xCEGUI/LogOnce.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

class LogOnceTest : public cegui_harness::HarnessTest {
protected:
    std::vector<std::string> logLinesWith(const std::string& word) {
        std::ifstream in(h().fileFolder() + "/CEGUI.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find(word) != std::string::npos) lines.push_back(line);
        return lines;
    }
};

// A message as long as a peer's value is logged by its start and its end.
TEST_F(LogOnceTest, ALongMessageIsLoggedCutKeepingItsStartAndEnd) {
    xcegui::LogOnce log("who");
    log("who: font '" + CEGUI::String(std::string(100000, 'x')) + "' is not defined; the tag is ignored");
    const auto lines = logLinesWith("who: font 'xxx");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("xxx...xxx"), std::string::npos);
    EXPECT_NE(lines[0].find("' is not defined; the tag is ignored"), std::string::npos);
    EXPECT_LT(lines[0].size(), xcegui::LogOnce::kMaxMessageLength + 64);  // with the time stamp
}

// Past the count of distinct messages left out, the log says once that there were
// more; the digests kept stop growing.
TEST_F(LogOnceTest, MessagesLeftOutAreCountedUpToABound) {
    xcegui::LogOnce log("who");
    const size_t total = xcegui::LogOnce::kMaxLogged + xcegui::LogOnce::kMaxCounted + 500;
    for (size_t i = 0; i < total; ++i) {
        log("who: problem " + CEGUI::PropertyHelper<CEGUI::uint>::toString(CEGUI::uint(i)));
        if (i % 1000 == 0) log.report();
    }
    log.report();
    log.report();
    EXPECT_EQ(log.leftOut(), xcegui::LogOnce::kMaxCounted);
    EXPECT_EQ(logLinesWith("who: more than 4096 distinct problems left out of the log; further ones are not counted")
                  .size(),
              1u);
    EXPECT_EQ(logLinesWith("who: 3937 distinct problems left out of the log so far").size(), 1u);
}

}  // namespace
