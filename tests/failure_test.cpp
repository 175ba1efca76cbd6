// Failures after the checks: an error inside work the pool runs must come back as a return
// value on the caller's thread, with one log line, and leave the library usable.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "allocation_fault.h"
#include "duolux.h"
#include "test_support.h"

namespace duolux {
namespace {

struct PairCall {
    test::SampleFrame ambient = test::loadSampleFrame("ambient");
    test::SampleFrame flash = test::loadSampleFrame("flash");
    std::vector<unsigned char> outY, outVU;
    std::array<unsigned, 4> roi{};

    int run() {
        const unsigned w = unsigned(ambient.y.cols), h = unsigned(ambient.y.rows);
        outY.assign(size_t(w) * h, 7);
        outVU.assign(size_t(w) * h / 2, 7);
        roi = {11, 22, 33, 44};
        return duoLux_JGdvQeVWyu(ambient.y.data, ambient.vu.data, flash.y.data, flash.vu.data, w,
                                 h, w, w, outY.data(), outVU.data(), w, w, roi[0], roi[1],
                                 roi[2], roi[3]);
    }
};

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every allocation made on a pool thread during a pair call, failed in turn (a spread sample
// of them): each call returns 0 with one "out of memory" line and the out-parameters
// untouched, or 1 with exactly the normal result; the next call is the normal one again.
TEST(PairFailure, AllocationFailureOnAPoolThreadReturnsZeroAndLogsOnce) {
    PairCall reference;
    ASSERT_FALSE(reference.ambient.y.empty());
    test::failPoolAllocation(-1);
    ASSERT_EQ(reference.run(), 1);
    const long poolAllocations = test::stopFailingAllocations();
    ASSERT_GT(poolAllocations, 0) << "no allocation on a pool thread to fail";

    const long kSamples = 40;
    int zeros = 0;
    for (long k = 0; k < kSamples; ++k) {
        const long n = k * poolAllocations / kSamples;
        PairCall call;
        testing::internal::CaptureStderr();
        test::failPoolAllocation(n);
        const int result = call.run();
        test::stopFailingAllocations();
        const std::string log = testing::internal::GetCapturedStderr();
        if (result == 0) {
            ++zeros;
            EXPECT_EQ(countOf(log, "dl E"), 1u) << "allocation " << n << ": " << log;
            EXPECT_EQ(countOf(log, "\nduoLux call failed: out of memory\n"), 1u)
                << "allocation " << n << ": " << log;
            EXPECT_EQ(call.roi, (std::array<unsigned, 4>{11, 22, 33, 44})) << "allocation " << n;
        } else {
            ASSERT_EQ(result, 1) << "allocation " << n;
            EXPECT_EQ(call.roi, reference.roi) << "allocation " << n;
            EXPECT_TRUE(call.outY == reference.outY && call.outVU == reference.outVU)
                << "allocation " << n << " returned 1 with other bytes";
        }
        PairCall after;
        ASSERT_EQ(after.run(), 1) << "after allocation " << n;
        EXPECT_TRUE(after.outY == reference.outY && after.outVU == reference.outVU)
            << "after allocation " << n;
    }
    EXPECT_GT(zeros, 0);
}

}  // namespace
}  // namespace duolux
