// Memory of the pair call: the peak of the image buffers it allocates beyond the caller's
// planes. Buffer sizes depend only on the frame size, so the peak is the same on every run
// and can be bounded exactly.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "../bench/bench_support.h"
#include "api/pair_call.h"
#include "duolux.h"
#include "memory/plane_allocator.h"
#include "report/pair_report.h"

namespace duolux {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

struct PeakCase {
    int width, height;
    double boundMiB;  // the peak the pipeline has now
};

// 12 MP: the warped ambient luma, both image pyramids, the weight maps at pyramid level 1 (their
// coarser levels are read from them in place), the fusion's rings and the finishing's tile
// histograms and sharpening ring, which run in the fusion's run (the equalised flash luma and
// the warped ambient chroma live in the caller's output), and the tables the first call of a
// process builds.
// 1080p: the same planes, where the rings weigh more.
const PeakCase kPeakCases[] = {{4000, 3000, 33.77}, {1920, 1080, 7.57}};
// Growth beyond the bound that still passes: a few rows of scratch, not a plane.
constexpr double kMarginMiB = 0.25;

TEST(PairMemory, PeakOfTheImageBuffersStaysWithinItsBound) {
    for (const PeakCase& c : kPeakCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const bench::Nv21Pair pair = bench::scenePair(c.width, c.height);
        cv::Mat outY(c.height, c.width, CV_8UC1), outVU(c.height / 2, c.width / 2, CV_8UC2);
        unsigned x, y, w, h;
        auto call = [&](PairReport* report) {
            return fusePair(pair.ambientY.data, pair.ambientVU.data, pair.flashY.data,
                            pair.flashVU.data, unsigned(c.width), unsigned(c.height),
                            unsigned(pair.flashY.step), unsigned(pair.flashVU.step), outY.data,
                            outVU.data, unsigned(outY.step), unsigned(outVU.step), x, y, w, h,
                            report);
        };
        cv::MatAllocator* previous = cv::Mat::getDefaultAllocator();
        bench::CountingAllocator counting(previous);
        cv::Mat::setDefaultAllocator(&counting);
        const int result = call(nullptr);
        cv::Mat::setDefaultAllocator(previous);
        ASSERT_EQ(result, 1);
        // The bound is meant for the fused path, which holds the most.
        PairReport report;
        ASSERT_EQ(call(&report), 1);
        ASSERT_EQ(report.route, FusionRoute::Fused);
        const double peakMiB = double(counting.peak()) / kMiB;
        EXPECT_LE(peakMiB, c.boundMiB + kMarginMiB);
    }
}

// What the observer has been told, for the mapping tests.
std::ptrdiff_t gMappedNow = 0;
int gMappings = 0;

void observeMapping(std::ptrdiff_t bytes) {
    gMappedNow += bytes;
    if (bytes > 0) ++gMappings;
}

// Large planes get mappings of their own that go when the last header lets go; small ones,
// and headers over the caller's memory, are the default allocator's. The buffers are usable
// to their last byte, and the steps are those of a dense plane.
TEST(PlaneAllocator, LargePlanesAreMappedAndReleasedSmallOnesAreNot) {
    setMappingObserver(observeMapping);
    gMappedNow = 0, gMappings = 0;
    {
        cv::Mat large;
        inOwnMapping(large).create(3001, 4001, CV_8UC1);  // not a whole number of pages
        EXPECT_EQ(gMappings, 1);
        EXPECT_EQ(gMappedNow, std::ptrdiff_t(3001) * 4001);
        EXPECT_EQ(large.step[0], size_t(4001));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(large.data) % 4096, 0u);
        large.setTo(cv::Scalar(7));
        large.at<uint8_t>(3000, 4000) = 9;
        EXPECT_EQ(cv::sum(large)[0], 7.0 * 3001 * 4001 + 2.0);
        const cv::Mat view = large(cv::Rect(10, 10, 100, 100)), copy = large;
        large.release();
        EXPECT_EQ(gMappedNow, std::ptrdiff_t(3001) * 4001);  // still held by the views
        EXPECT_EQ(view.at<uint8_t>(0, 0), 7);

        cv::Mat small;
        inOwnMapping(small).create(16, 16, CV_32SC1);
        EXPECT_EQ(gMappings, 1);
        cv::Mat wide;
        inOwnMapping(wide).create(1, int(kOwnMappingBytes / 2), CV_16UC1);
        EXPECT_EQ(gMappings, 2);
        EXPECT_EQ(gMappedNow, std::ptrdiff_t(3001) * 4001 + std::ptrdiff_t(kOwnMappingBytes));
    }
    EXPECT_EQ(gMappedNow, 0);

    // Blocks that share huge pages: each its own bytes, aligned, all released at the end;
    // more of them than one page holds.
    {
        std::vector<cv::Mat> blocks(40);
        for (size_t i = 0; i < blocks.size(); ++i) {
            inOwnMapping(blocks[i]).create(int(100 + i), 1000 + int(i), CV_8UC1);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i].data) % 64, 0u);
            blocks[i].setTo(cv::Scalar(double(i)));
        }
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(cv::countNonZero(blocks[i] != double(i)), 0) << i;
        for (size_t i = 0; i < blocks.size(); i += 2) blocks[i].release();
        for (size_t i = 1; i < blocks.size(); i += 2)
            EXPECT_EQ(cv::countNonZero(blocks[i] != double(i)), 0) << i;
    }
    EXPECT_EQ(gMappedNow, 0);
    setMappingObserver(nullptr);
}

// Resident bytes of the whole process.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// False once the pages at `p` are no longer mapped.
bool isMapped(const void* p) {
    unsigned char vec = 0;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / page * page);
    return mincore(start, page, &vec) == 0 || errno != ENOMEM;
}

cv::Mat touchedPlane(int rows, int cols) {
    cv::Mat m;
    inOwnMapping(m).create(rows, cols, CV_8UC1);
    m.setTo(cv::Scalar(1));
    return m;
}

// Resident pages among the `bytes` at `p` (a page boundary), in bytes.
size_t residentIn(const void* p, size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> vec(bytes / page);
    if (mincore(const_cast<void*>(p), bytes, vec.data()) != 0) return 0;
    size_t resident = 0;
    for (unsigned char v : vec) resident += (v & 1u) * page;
    return resident;
}

// Within a call a released mapping serves the next plane that fits in it, already resident;
// a plane larger than every released mapping takes their pages over and is faulted in only
// where they do not reach; the kept mappings never take the resident set above the most the
// call had mapped at once; and none of them outlives the call.
TEST(PlaneAllocator, ACallReusesItsReleasedPagesAndKeepsNoneAfterIt) {
    constexpr size_t kMiBytes = size_t(1) << 20;
    const void* first = nullptr;
    const void* second = nullptr;
    const void* larger = nullptr;
    const void* kept = nullptr;
    {
        const MappingReuseScope call;
        cv::Mat a = touchedPlane(2048, 2048), b = touchedPlane(2048, 2048);  // 4 MiB each
        first = a.data;
        second = b.data;
        const size_t peak = residentBytes();
        a.release();
        b.release();
        EXPECT_TRUE(isMapped(first));
        EXPECT_TRUE(isMapped(second));

        // Smaller than a released mapping: it is reused as it is.
        cv::Mat c = touchedPlane(1536, 2048);  // 3 MiB, in 4 MiB
        EXPECT_TRUE(c.data == first || c.data == second);
        c.release();

        // Larger than either: the 8 MiB released cover all of its 6 MiB before it is touched,
        // and 2 MiB of them stay kept.
        cv::Mat d = planeInOwnMapping(cv::Size(2048, 3072), CV_8UC1);
        larger = d.data;
        EXPECT_NE(larger, first);
        EXPECT_NE(larger, second);
        EXPECT_EQ(residentIn(d.data, 6 * kMiBytes), 6 * kMiBytes);
        d.setTo(cv::Scalar(2));
        EXPECT_LE(residentBytes(), peak + kMiBytes);

        // With d still held only those 2 MiB are kept: the first half of a new 4 MiB plane is
        // theirs, the second half is fresh.
        cv::Mat e = planeInOwnMapping(cv::Size(2048, 2048), CV_8UC1);
        kept = e.data;
        EXPECT_EQ(residentIn(e.data, 2 * kMiBytes), 2 * kMiBytes);
        EXPECT_EQ(residentIn(e.data + 2 * kMiBytes, 2 * kMiBytes), 0u);
        e.setTo(cv::Scalar(3));
        EXPECT_EQ(cv::countNonZero(d != 2), 0);  // the pages moved, not shared
    }
    // The released planes' pages moved into d and e, whose mappings the call kept to its end.
    EXPECT_FALSE(isMapped(larger));
    EXPECT_FALSE(isMapped(kept));

    // Without a call no mapping is kept.
    cv::Mat e = touchedPlane(2048, 2048);
    const void* released = e.data;
    e.release();
    EXPECT_FALSE(isMapped(released));
}

// A call of the same frame as the last one starts with the pages that call had mapped at most
// reserved: populateReservedPages faults them in a huge page at a time before any plane takes
// them, the resident set goes no higher than in the last call, and nothing is left after the
// call. A call of another frame, or no call at all, reserves nothing.
TEST(PlaneAllocator, ACallOfTheLastCallsFrameFindsItsPagesReserved) {
    constexpr size_t kMiBytes = size_t(1) << 20;
    constexpr uint64_t kFrame = (uint64_t(640) << 32) | 480;
    size_t lastHighMark = 0;
    {
        const MappingReuseScope call(kFrame);
        cv::Mat a = touchedPlane(2048, 2048), b = touchedPlane(1024, 2048);  // 4 + 2 MiB
        lastHighMark = residentBytes();
    }
    EXPECT_FALSE(populateReservedPages());
    const void* reused = nullptr;
    {
        const MappingReuseScope call(kFrame);
        int steps = 0;
        while (populateReservedPages()) ++steps;
        EXPECT_EQ(steps, 3);
        EXPECT_LE(residentBytes(), lastHighMark + kMiBytes);
        cv::Mat a = planeInOwnMapping(cv::Size(2048, 2048), CV_8UC1);
        cv::Mat b = planeInOwnMapping(cv::Size(2048, 1024), CV_8UC1);
        reused = a.data;
        EXPECT_EQ(residentIn(a.data, 4 * kMiBytes), 4 * kMiBytes);  // before it is touched
        EXPECT_EQ(residentIn(b.data, 2 * kMiBytes), 2 * kMiBytes);
        EXPECT_EQ(cv::countNonZero(a), 0);  // faulted in, not written
        a.setTo(cv::Scalar(5));
        b.setTo(cv::Scalar(6));
        EXPECT_LE(residentBytes(), lastHighMark + kMiBytes);
    }
    EXPECT_FALSE(isMapped(reused));
    {
        const MappingReuseScope other((uint64_t(320) << 32) | 240);
        EXPECT_FALSE(populateReservedPages());
    }
}

}  // namespace
}  // namespace duolux
