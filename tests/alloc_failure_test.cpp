// Heap exhaustion anywhere in a pair call: one allocation of the call fails (each in turn for a
// small pair, a spread sample for a 12 MP pair), in a child process watched from here. Every
// call must return 0, or 1 with exactly the normal bytes; none may end the process or hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "api/pair_call.h"
#include "test_support.h"

// Checks how a pair call behaves when a heap allocation fails, by running a separate driver
// program and tallying what it prints. Each test builds a packed pair, confirms in this process
// that it is fused, then hands it to failAllocations, which writes it to a temporary file and
// splits the failing allocations between driver processes. Their text output is summed into a
// Tally, which expectNoFault judges. Without the driver macro, only a skipped test is built.
extern char** environ;

namespace duolux {
namespace {

namespace fs = std::filesystem;

#ifdef DUOLUX_ALLOC_FAULT_DRIVER

// The shipped library unless another build is named (to measure it the same way).
std::string libraryUnderTest() {
    const char* other = std::getenv("DUOLUX_ALLOC_FAULT_LIBRARY");
    // A variable set to an empty string counts as unset.
    return other != nullptr && *other != '\0' ? other : DUOLUX_SHARED_LIBRARY;
}

// runs is the sum of the six outcome counts after it, and faults has one entry for each run that
// is neither in zeros nor in ones.
struct Tally {
    long allocations = 0;
    int runs = 0, zeros = 0, ones = 0, otherBytes = 0, aborts = 0, hangs = 0, broken = 0;
    std::vector<std::string> faults;  // "<allocation> <outcome>" of every run that is not fine
};

// Runs the driver over `pair` in kDrivers processes that split the failing allocations
// between them, and adds up their lines.
Tally failAllocations(const std::string& name, const std::vector<unsigned char>& pair,
                      unsigned w, unsigned h, size_t minBytes, long samples) {
    // Driver d takes entries d, d + 4, d + 8 and so on, so 48 samples make 12 runs in each
    // process.
    constexpr int kDrivers = 4;
    // The process id keeps test processes that run at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("duolux_alloc_" + name + "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string pairPath = (dir / "pair.raw").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a driver opens it.
    std::ofstream(pairPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(pair.data()), std::streamsize(pair.size()));

    // argv holds only pointers into these strings, so they must outlive the posix_spawn calls.
    const std::string library = libraryUnderTest();
    const std::string wS = std::to_string(w), hS = std::to_string(h);
    const std::string minS = std::to_string(minBytes), samplesS = std::to_string(samples);
    const std::string stepS = std::to_string(kDrivers);
    std::vector<pid_t> drivers;
    for (int d = 0; d < kDrivers; ++d) {
        const std::string firstS = std::to_string(d);
        const char* argv[] = {DUOLUX_ALLOC_FAULT_DRIVER, library.c_str(), pairPath.c_str(),
                              wS.c_str(), hS.c_str(), minS.c_str(), samplesS.c_str(),
                              firstS.c_str(), stepS.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string outPath = (dir / (std::to_string(d) + ".txt")).string();
        // Each driver's standard output goes to its own file, which keeps lines of different
        // drivers from mixing.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // posix_spawn returns an error number, 0 for success. A driver that did not start is left
        // out of the wait and shows up in the size check below.
        if (posix_spawn(&pid, DUOLUX_ALLOC_FAULT_DRIVER, &actions, nullptr,
                        const_cast<char* const*>(argv), environ) == 0)
            drivers.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
    }
    Tally t;
    // All drivers are started before the first wait, so they run side by side, and their files are
    // complete when the reading begins.
    for (pid_t pid : drivers) {
        int status = 0;
        waitpid(pid, &status, 0);  // each call in a driver has its own time limit
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a driver failed";
    }
    EXPECT_EQ(drivers.size(), size_t(kDrivers)) << "cannot start the driver";
    for (int d = 0; d < kDrivers; ++d) {
        std::ifstream lines(dir / (std::to_string(d) + ".txt"));
        std::string first, outcome;
        // A line is a pair of words such as "17 zero" or "allocations 5321". The driver's
        // "reference broken" line parses the same way and lands in broken and faults.
        while (lines >> first >> outcome) {
            if (first == "allocations") {
                // Every driver counts the allocations in a reference call of its own; the largest
                // count is kept.
                t.allocations = std::max(t.allocations, std::stol(outcome));
                continue;
            }
            ++t.runs;
            if (outcome == "zero") {
                ++t.zeros;
                continue;
            }
            if (outcome == "one") {
                ++t.ones;
                continue;
            }
            if (outcome == "other-bytes") ++t.otherBytes;
            else if (outcome == "aborted") ++t.aborts;
            else if (outcome == "hung") ++t.hangs;
            else ++t.broken;
            t.faults.push_back(first + " " + outcome);
        }
    }
    fs::remove_all(dir);
    std::printf("%s: %ld allocations; %d runs: %d returned 0, %d returned 1 with the normal "
                "bytes, %d returned 1 with other bytes, %d aborted, %d hung, %d broken\n",
                name.c_str(), t.allocations, t.runs, t.zeros, t.ones, t.otherBytes, t.aborts,
                t.hangs, t.broken);
    return t;
}

// The pair takes the whole pipeline (registration and fusion), so the failures reach every stage.
void expectFused(const std::vector<unsigned char>& pair, unsigned w, unsigned h) {
    // The planes lie back to back: for 600x400, Y takes 240000 bytes and VU 120000, so the flash Y
    // starts at byte 360000. The output has the size of one such frame.
    std::vector<unsigned char> out(size_t(w) * h * 3 / 2);
    unsigned x, y, rw, rh;
    PairReport report;
    const unsigned char* aY = pair.data();
    const unsigned char* aVU = aY + size_t(w) * h;
    const unsigned char* fY = aVU + size_t(w) * (h / 2);
    const unsigned char* fVU = fY + size_t(w) * h;
    // The rows are packed, so every stride is w. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(fusePair(aY, aVU, fY, fVU, w, h, w, w, out.data(), out.data() + size_t(w) * h, w, w,
                       x, y, rw, rh, &report),
              1);
    EXPECT_EQ(report.route, FusionRoute::Fused);
}

void expectNoFault(const Tally& t, long expectedRuns) {
    // With 10 allocations the four drivers report 3, 3, 2 and 2 runs, which add up to 10; a driver
    // that stops early leaves the sum short.
    EXPECT_EQ(t.runs, expectedRuns);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(t.faults.empty()) << t.faults.size() << " runs failed, first: " << t.faults.front();
    EXPECT_GT(t.zeros, 0);  // the failures reached the library
}

std::vector<unsigned char> packPair(const cv::Mat& aY, const cv::Mat& aVU, const cv::Mat& fY,
                                    const cv::Mat& fVU) {
    std::vector<unsigned char> bytes;
    for (const cv::Mat* m : {&aY, &aVU, &fY, &fVU}) {
        // A clone has no row padding, so the range from datastart to dataend is exactly the
        // pixels, even when the source plane has a wider step.
        const cv::Mat packed = m->clone();
        bytes.insert(bytes.end(), packed.datastart, packed.dataend);
    }
    return bytes;
}

// The bundled pair scaled up with fine grain added, the ambient frame shifted and darker.
std::vector<unsigned char> scenePair(int cols, int rows) {
    const test::SampleFrame flash = test::loadSampleFrame("flash");
    cv::Mat fY, fVU, aY, aVU;
    cv::resize(flash.y, fY, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
    // Chroma has half the columns and rows but two bytes a pixel, so a VU row is as many bytes as
    // a Y row. Both sides must be even for that to match the packed layout.
    cv::resize(flash.vu, fVU, cv::Size(cols / 2, rows / 2), 0, 0, cv::INTER_LINEAR);
    cv::Mat grain;
    cv::GaussianBlur(test::randomPlane(rows, cols, CV_8UC1, 7), grain, cv::Size(0, 0), 1.5);
    // The offset of -32 cancels the brightness that grain around 128 adds at weight 0.25, leaving
    // only the variation.
    cv::addWeighted(fY, 1.0, grain, 0.25, -32.0, fY);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 6, 0, 1, -4);
    // Chroma is at half resolution, so its shift is half the luma shift: (6, -4) becomes (3, -2),
    // and both planes move together.
    const cv::Mat halfShift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, -2);
    cv::warpAffine(fY * 0.55, aY, shift, fY.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::warpAffine(fVU, aVU, halfShift, fVU.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    return packPair(aY, aVU, fY, fVU);
}

TEST(AllocationFailure, EachAllocationOfASmallPairInTurn) {
    const test::SampleFrame ambient = test::loadSampleFrame("ambient");
    const test::SampleFrame flash = test::loadSampleFrame("flash");
    ASSERT_FALSE(flash.y.empty());
    const std::vector<unsigned char> pair = packPair(ambient.y, ambient.vu, flash.y, flash.vu);
    const unsigned w = unsigned(flash.y.cols), h = unsigned(flash.y.rows);
    expectFused(pair, w, h);
    // A minimum size of 0 counts every allocation and 0 samples asks for each one in turn.
    const Tally t = failAllocations("600x400", pair, w, h, 0, 0);
    // With a count of 0 the expected number of runs would be 0 too, and comparing them would prove
    // nothing.
    ASSERT_GT(t.allocations, 0);
    expectNoFault(t, t.allocations);
}

TEST(AllocationFailure, SampleOfTheAllocationsOfA12MegapixelPair) {
    constexpr int kCols = 4000, kRows = 3000;
    constexpr long kSamples = 48;
    const std::vector<unsigned char> pair = scenePair(kCols, kRows);
    expectFused(pair, kCols, kRows);
    // Only allocations of 4096 bytes or more are counted here. Sample k fails number k * N / 48,
    // so N = 480 gives 0, 10, 20 up to 470.
    const Tally t = failAllocations("4000x3000", pair, kCols, kRows, 4096, kSamples);
    // With fewer allocations than samples, that division would repeat indices: N = 24 gives 0, 0,
    // 1, 1.
    ASSERT_GE(t.allocations, kSamples);
    expectNoFault(t, kSamples);
}

#else

// Makes the absence of the driver visible as a skipped test instead of an empty suite.
TEST(AllocationFailure, NeedsTheDriver) { GTEST_SKIP() << "built without the fault driver"; }

#endif

}  // namespace
}  // namespace duolux
