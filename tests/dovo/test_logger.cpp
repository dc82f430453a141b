/*
 * Checks xLogger entries and where they go. makeEntry prefixes an asctime stamp and " LOG:" and
 * cuts the result to one byte less than its buffer without splitting a double-byte character. log
 * and logV write each entry to the open file and to a listener on the log pipe; a single argument
 * is written as literal text. The tests also cover failed opens, moving to a new file, truncating
 * a reopened one, and destroy leaving a fresh instance with no file.
 */
#include "dovo/xLogger.h"
#include "platform/os.h"
#include "support/peer.h"
#include "support/shm_check.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::string readAll(const std::string& osPath) {
    std::ifstream in(osPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "Thu Dec 10 10:00:00 2026\n LOG:"
const std::regex kStamp(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n LOG:)");

class LoggerTest : public testsupport::NoLeftoverShm {
protected:
    // The singleton is destroyed before the base fixture's TearDown, so every test starts from a
    // new instance.
    void TearDown() override {
        xLogger::destroy();
        NoLeftoverShm::TearDown();
    }
    TempFolder dir;
};

} // namespace

TEST_F(LoggerTest, EntriesAreStampedAndCutToTheirBuffers) {
    const std::string stamp = xLogger::makeEntry(512, "");
    ASSERT_TRUE(std::regex_search(stamp, kStamp)) << stamp;
    // asctime gives 24 characters and a newline, 25 bytes, and " LOG:" adds 5, so an empty message
    // yields exactly 30 bytes.
    ASSERT_EQ(stamp.size(), 30u);  // asctime's 25 bytes and " LOG:"

    // With a 512-byte buffer, 600 bytes of text are cut to 511 in all; with 256 they are cut to
    // 255.
    EXPECT_EQ(xLogger::makeEntry(512, std::string(600, 'm').c_str()).size(), 511u);
    EXPECT_EQ(xLogger::makeEntry(256, std::string(600, 'm').c_str()).size(), 255u);
    EXPECT_EQ(xLogger::makeEntry(512, "short"), stamp + "short");

    // A double-byte character is never split by the cut.
    const std::string ch = plat::utf8ToGbk("管");  // one double-byte character
    struct Case { size_t limit; size_t singles; size_t expected; };
    const Case cases[] = {
        {512, 478, 510},  // the last character would take bytes 510 and 511: dropped
        {512, 477, 511},  // the last one ends at byte 510: kept
        {256, 222, 254},
        {256, 221, 255},
    };
    for (const auto& c : cases) {
        std::string message(c.singles, 'a');
        for (int i = 0; i < 200; ++i) message += ch;
        const std::string entry = xLogger::makeEntry(c.limit, message.c_str());
        EXPECT_EQ(entry.size(), c.expected) << c.limit << " " << c.singles;
        EXPECT_TRUE(entry.ends_with(ch));
        // After the stamp and the single-byte run, only whole two-byte characters may remain, so
        // the leftover length is even.
        EXPECT_EQ((entry.size() - 30 - c.singles) % 2, 0u);
    }
}

TEST_F(LoggerTest, FileGetsEveryEntryAsWrittenAndTextIsNeverAFormat) {
    xLogger* log = xLogger::instance();
    ASSERT_TRUE(log->open(dir.path("a.log").c_str()));
    // With no extra arguments the text is not treated as a format, so %n and the lone % reach the
    // file unchanged.
    log->log("plain %s %n %d 100%");                   // outside text: kept as it is
    log->logV(std::string("short %s %n 50%"));
    log->log("%d files, %s", 3, "done");
    log->logV("%s=%u", "count", 7u);
    log->log("%s", std::string(600, 'x').c_str());
    log->logV(std::string(600, 'y'));
    log->logV("literal %s %n 25%");                    // one argument: plain text, as log's

    const std::string text = readAll(dir.os("a.log"));
    std::vector<std::string> messages;
    size_t at = 0;
    while (at < text.size()) {
        std::smatch m;
        const std::string rest = text.substr(at);
        ASSERT_TRUE(std::regex_search(rest, m, kStamp)) << rest;
        // The stamp itself contains a newline at byte 24, so the end of the message is searched
        // from byte 30 on.
        const size_t end = rest.find('\n', 30);
        ASSERT_NE(end, std::string::npos);
        messages.push_back(rest.substr(30, end - 30));
        at += end + 1;
    }
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[0], "plain %s %n %d 100%");
    EXPECT_EQ(messages[1], "short %s %n 50%");
    EXPECT_EQ(messages[2], "3 files, done");
    EXPECT_EQ(messages[3], "count=7");
    // log cuts its entry at 511 bytes while the std::string form of logV cuts at 255, so the two
    // buffers differ.
    EXPECT_EQ(messages[4], std::string(511 - 30, 'x'));
    EXPECT_EQ(messages[5], std::string(255 - 30, 'y'));
    EXPECT_EQ(messages[6], "literal %s %n 25%");
}

TEST_F(LoggerTest, ReopeningMovesToTheNewFileAndDestroyStartsAfresh) {
    xLogger* log = xLogger::instance();
    EXPECT_FALSE(log->open(nullptr));
    EXPECT_FALSE(log->open(dir.path("missing\\folder\\x.log").c_str()));
    EXPECT_FALSE(log->isOpen());
    // With no file open, the entry only goes to the pipe, so the folder stays empty.
    log->log("before any file");  // only the log pipe; nothing on disk
    EXPECT_TRUE(std::filesystem::is_empty(dir.os()));

    ASSERT_TRUE(log->open(dir.path("first.log").c_str()));
    log->log("one");
    ASSERT_TRUE(log->open(dir.path("second.log").c_str()));
    log->log("two");
    EXPECT_NE(readAll(dir.os("first.log")).find("LOG:one\n"), std::string::npos);
    EXPECT_EQ(readAll(dir.os("first.log")).find("two"), std::string::npos);
    EXPECT_NE(readAll(dir.os("second.log")).find("LOG:two\n"), std::string::npos);

    // Reopening an existing file truncates it.
    ASSERT_TRUE(log->open(dir.path("first.log").c_str()));
    EXPECT_EQ(readAll(dir.os("first.log")), "");

    xLogger::destroy();
    xLogger* fresh = xLogger::instance();
    EXPECT_FALSE(fresh->isOpen());
    fresh->log("after destroy");
    EXPECT_EQ(readAll(dir.os("first.log")), "");
}

TEST_F(LoggerTest, EveryEntryReachesTheLogPipeListener) {
    testsupport::Peer listener;
    ASSERT_TRUE(listener.startReady("pipe_peer", {"log"}));
    xLogger::instance()->log("to the client: %s", "hello");
    xLogger::instance()->logV(std::string("tail"));
    std::string line;
    ASSERT_TRUE(listener.waitLine("RECORD", &line));
    // The listener prints each entry on a RECORD line with the entry's newline shown as an escaped
    // \n.
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^RECORD \w{3} .* \d{4}\\n LOG:to the client: hello\\n$)")))
        << line;
    ASSERT_TRUE(listener.waitLine("RECORD", &line));
    EXPECT_TRUE(line.ends_with(" LOG:tail\\n")) << line;
    EXPECT_EQ(listener.stop(), 0);
}
