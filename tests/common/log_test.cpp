/*
 * Tests the shared log: every test points GetLog() at a scratch file with Init, writes through
 * WriteLog, then reads the raw bytes back and compares them with the expected header and lines.
 * The log and its callback are process-wide, so the fixture clears the callback and the recorded
 * messages before and after each test. Other cases check the pure helpers for the time prefix and
 * elapsed seconds, folder creation below Documents, and RunLoggingErrors ending only the failing
 * work when memory runs out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "AllocationFailure.h"
#include "Log.h"
#include "TestSupport.h"

using namespace testing_support;

namespace {

// Each Init appends this block again rather than truncating, so a second run in the same file
// starts with a blank line pair and dashes.
const std::string kRunHeader = "\r\n\r\n" + std::string(40, '-') + "\r\n00:00:00 : Init Log OK.\r\n";

std::vector<std::string> g_seen;
// Callback that only records what it is given; the expected messages show it receives the
// formatted text without the time prefix.
int Record(const char* message) {
    g_seen.push_back(message);
    return 0;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        GetLog()->SetCallback(nullptr);
    }
    void TearDown() override { GetLog()->SetCallback(nullptr); }
    ScratchFolder folder{L"log"};
    std::wstring logPath = folder / L"Log\\install.log";
};

}  // namespace

TEST_F(LogTest, EachRunAppendsHeaderAndLinesWithCrLf) {
    GetLog()->Init(logPath);
    WriteLog("Setup Init. Version %s", "1.0.6.0");
    WriteLog("Test Mode : true\n");
    GetLog()->Init(logPath);
    WriteLog("Exit app.");

    // A line is the 10-byte prefix "00:00:00 :" and the message plus CRLF, and the message's own
    // "\n" also becomes "\r\n", so "Test Mode" is followed by a blank line.
    const std::string expected = kRunHeader + "00:00:00 :Setup Init. Version 1.0.6.0\r\n" +
                                 "00:00:00 :Test Mode : true\r\n\r\n" + kRunHeader + "00:00:00 :Exit app.\r\n";
    EXPECT_EQ(ReadFileBytes(logPath), expected);
}

TEST_F(LogTest, TimePrefixShowsElapsedHoursMinutesSeconds) {
    struct Case {
        uint32_t seconds;
        const char* prefix;
    } cases[] = {
        {0, "00:00:00 : "},
        {67, "00:01:07 : "},
        {3600 * 25 + 61, "25:01:01 : "},  // hours are not reduced modulo 24
        {3600 * 100 + 5, "100:00:05 : "},
    };
    // For example, 67 seconds is 0 hours, 1 minute and 7 seconds, giving "00:01:07 : ".
    for (const auto& c : cases) EXPECT_EQ(FormatTimePrefix(c.seconds), c.prefix) << c.seconds;
    // A line takes the first 10 bytes: from 100 hours on that ends before the colon.
    EXPECT_EQ(FormatTimePrefix(3600 * 100 + 5).substr(0, 10), "100:00:05 ");
}

TEST_F(LogTest, ElapsedTimeSurvivesTickCounterWrap) {
    // Unsigned subtraction carries across the wrap: 0xFFFFF830 is 2000 ms before zero and 0xFA0 is
    // 4000 ms after, so 6000 ms gives 6 seconds.
    EXPECT_EQ(ElapsedSeconds(0x00000FA0u, 0xFFFFF830u), 6u);  // 2 s before and 4 s after the wrap
    EXPECT_EQ(ElapsedSeconds(67000, 0), 67u);
}

TEST_F(LogTest, CallbackGetsMessageWithoutPrefixEvenWhenFileCannotOpen) {
    GetLog()->Init(logPath);
    GetLog()->SetCallback(Record);
    WriteLog("line %d", 1);
    // A path whose folder cannot be created: only the callback sees the line.
    GetLog()->Init(L"Q:\\no such drive\\install.log");
    WriteLog("only the callback");
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], "line 1");
    EXPECT_EQ(g_seen[1], "only the callback");
    EXPECT_EQ(ReadFileBytes(logPath), kRunHeader + "00:00:00 :line 1\r\n");
}

TEST_F(LogTest, MessageIsDataAndOverlongMessagesAreTruncated) {
    GetLog()->Init(logPath);
    const std::string path = "C:\\100%s\\%n%d";
    // The text goes in as an argument to "%s", so its percent signs are written as they stand and
    // never read as conversions.
    WriteLog("%s", path.c_str());
    const std::string huge(20000, 'x');
    WriteLog("reply: %s", huge.c_str());

    const std::string bytes = ReadFileBytes(logPath);
    EXPECT_NE(bytes.find("00:00:00 :C:\\100%s\\%n%d\r\n"), std::string::npos);
    const size_t start = bytes.find("reply: ");
    ASSERT_NE(start, std::string::npos);
    const size_t end = bytes.find("\r\n", start);
    // The 20,000 'x' characters are cut, so the span from "reply: " up to the CRLF is exactly
    // 12,999 bytes.
    EXPECT_EQ(end - start, 12999u);  // the 13,000-byte buffer less its terminator
}

namespace {
std::atomic<int> g_reentered{0};
int LogAgain(const char* message) {
    // A callback that logs itself (as a window procedure may) must not deadlock.
    if (std::string(message).rfind("inner", 0) != 0) {
        g_reentered++;
        WriteLog("inner %s", message);
    }
    return 0;
}
}  // namespace

TEST_F(LogTest, ConcurrentWritersKeepLinesWholeAndCallbackRunsOutsideLock) {
    GetLog()->Init(logPath);
    GetLog()->SetCallback(LogAgain);
    constexpr int kThreads = 8, kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) WriteLog("thread %d line %d %s", t, i, std::string(200, 'a' + t).c_str());
        });
    for (auto& th : threads) th.join();
    GetLog()->SetCallback(nullptr);

    EXPECT_EQ(g_reentered.load(), kThreads * kLines);
    std::istringstream in(ReadFileBytes(logPath));
    std::string line;
    std::set<std::string> outer;
    int inner = 0;
    while (std::getline(in, line)) {
        // Only timed lines are counted, which assumes the run stays under ten seconds.
        if (line.rfind("00:00:0", 0) != 0) continue;
        ASSERT_EQ(line.back(), '\r') << line;
        // Drops the 10-byte prefix and the trailing '\r'; the header's own text keeps its leading
        // space, hence the comparison two lines below.
        const std::string message = line.substr(10, line.size() - 11);
        if (message.rfind("inner ", 0) == 0) {
            ++inner;
            continue;
        }
        if (message == " Init Log OK.") continue;
        int t = -1, i = -1;
        char text[256] = {};
        ASSERT_EQ(sscanf(message.c_str(), "thread %d line %d %255s", &t, &i, text), 3) << message;
        EXPECT_EQ(std::string(text), std::string(200, 'a' + t));
        outer.insert(message);
    }
    // 800 distinct whole messages means no line was lost, duplicated or interleaved with another.
    EXPECT_EQ(outer.size(), size_t(kThreads * kLines));
    EXPECT_EQ(inner, kThreads * kLines);
}

TEST_F(LogTest, DocumentsPathCreatesSubFolders) {
    std::wstring path;
    GetDocumentsPath(path, L"Tarvex\\Orvane\\LogTest\\", L"install.log", 1);
    EXPECT_EQ(path, DocumentsFolder() + L"\\Tarvex\\Orvane\\LogTest\\install.log");
    EXPECT_TRUE(FolderExists(DocumentsFolder() + L"\\Tarvex\\Orvane\\LogTest"));
    EXPECT_FALSE(FileExists(path));
    RemoveTree(DocumentsFolder() + L"\\Tarvex\\Orvane\\LogTest");

    // With a flag of 0 and no file name, the path ends at the folder and nothing is created.
    GetDocumentsPath(path, L"Tarvex\\NotMade", nullptr, 0);
    EXPECT_EQ(path, DocumentsFolder() + L"\\Tarvex\\NotMade");
    EXPECT_FALSE(FolderExists(path));
}

// A thread's work ended by memory running out is logged, and when the log
// line itself cannot be made for want of memory the error still ends only
// the work, never the process.
TEST_F(LogTest, AnErrorEndsTheWorkEvenWhenItsLineCannotBeWritten) {
    GetLog()->Init(logPath);
    EXPECT_FALSE(RunLoggingErrors("Worker", [] { throw std::bad_alloc(); }));
    {
        report_test::ScopedAllocationFailure noMemory(1, SIZE_MAX);
        // The line for this error cannot be built, yet the call still returns false rather than
        // letting the bad_alloc escape; the file check below shows the line is missing.
        EXPECT_FALSE(RunLoggingErrors("Starved worker", [] { throw std::bad_alloc(); }));
        EXPECT_GT(noMemory.Failed(), 0) << "the line asked for memory";
    }
    EXPECT_TRUE(RunLoggingErrors("Worker", [] {}));
    WriteLog("After the errors.");
    const std::string log = ReadFileBytes(logPath);
    EXPECT_NE(log.find("Worker : stopped by an error : std::bad_alloc.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Starved worker"), std::string::npos) << log;
    EXPECT_NE(log.find("After the errors.\r\n"), std::string::npos) << log;
}
