// The four exports: argument checks and their log lines, tuning, version, resize wrapper, and
// the shared object's exported symbols and pool lifetime. Built into duolux_shared_tests too,
// against libduolux.so alone (DUOLUX_TEST_SHARED_OBJECT; see digest_test.cpp).
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/tuning_params.h"
#include "duolux.h"
#include "test_support.h"

namespace {

// One pair call's arguments over small valid buffers; each case breaks one of them.
struct PairArgs {
    std::vector<unsigned char> ambientY, ambientVU, flashY, flashVU, outY, outVU;
    const unsigned char *aY, *aVU, *fY, *fVU;
    unsigned char *oY, *oVU;
    unsigned width = 16, height = 16, strideY = 16, strideVU = 16, outStrideY = 16,
             outStrideVU = 16;

    PairArgs()
        : ambientY(256, 90), ambientVU(128, 128), flashY(256, 100), flashVU(128, 128),
          outY(256, 7), outVU(128, 7) {
        aY = ambientY.data();
        aVU = ambientVU.data();
        fY = flashY.data();
        fVU = flashVU.data();
        oY = outY.data();
        oVU = outVU.data();
    }

    int call(std::array<unsigned, 4>& roi) {
        return duoLux_JGdvQeVWyu(aY, aVU, fY, fVU, width, height, strideY, strideVU, oY, oVU,
                                 outStrideY, outStrideVU, roi[0], roi[1], roi[2], roi[3]);
    }
};

struct CheckCase {
    const char* name;
    void (*breakArgs)(PairArgs&);
    const char* message;  // logged line, without the leading newline
};

const CheckCase kCheckCases[] = {
    {"every pointer null",
     [](PairArgs& a) { a.aY = a.aVU = a.fY = a.fVU = nullptr, a.oY = a.oVU = nullptr; },
     "Faulty ambient Y Pointer"},
    {"flash Y null", [](PairArgs& a) { a.fY = nullptr; }, "Faulty flash Y Pointer"},
    {"ambient VU null", [](PairArgs& a) { a.aVU = nullptr; }, "Faulty ambient VU Pointer"},
    {"flash VU null", [](PairArgs& a) { a.fVU = nullptr; }, "Faulty flash VU Pointer"},
    {"width 0", [](PairArgs& a) { a.width = 0; }, "Faulty src dimensions for y channel"},
    {"height 0", [](PairArgs& a) { a.height = 0; }, "Faulty src dimensions for y channel"},
    {"width 2^31 is negative", [](PairArgs& a) { a.width = 0x80000000u; },
     "Faulty src dimensions for y channel"},
    {"height 2^31 is negative", [](PairArgs& a) { a.height = 0x80000000u; },
     "Faulty src dimensions for y channel"},
    {"stride Y below width", [](PairArgs& a) { a.strideY = 15; },
     "Faulty src dimensions for y channel"},
    {"stride Y top bit", [](PairArgs& a) { a.strideY = 0x80000010u; },
     "Faulty src dimensions for y channel"},
    {"width 1", [](PairArgs& a) { a.width = 1; }, "Faulty src dimensions for VU channel"},
    {"height 1", [](PairArgs& a) { a.height = 1; }, "Faulty src dimensions for VU channel"},
    {"width 5, stride VU 3", [](PairArgs& a) { a.width = 5, a.strideVU = 3; },
     "Faulty src dimensions for VU channel"},
    {"stride VU top bit", [](PairArgs& a) { a.strideVU = 0xFFFFFFF0u; },
     "Faulty src dimensions for VU channel"},
    {"out Y null", [](PairArgs& a) { a.oY = nullptr; }, "Faulty duoLux Y Pointer"},
    {"out Y null after bad input stride", [](PairArgs& a) { a.oY = nullptr, a.strideY = 3; },
     "Faulty src dimensions for y channel"},
    {"out VU null", [](PairArgs& a) { a.oVU = nullptr; }, "Faulty duoLux VU Pointer"},
    {"out stride Y below width", [](PairArgs& a) { a.outStrideY = 15; },
     "Faulty dst dimensions for y channel"},
    {"out stride Y top bit", [](PairArgs& a) { a.outStrideY = 0x80000000u; },
     "Faulty dst dimensions for y channel"},
    {"out stride VU below pairs", [](PairArgs& a) { a.outStrideVU = 15; },
     "Faulty dst dimensions for VU channel"},
    {"out stride VU top bit", [](PairArgs& a) { a.outStrideVU = 0x80000020u; },
     "Faulty dst dimensions for VU channel"},
};

TEST(ExportChecks, FirstFailingCheckLogsAndRejects) {
    for (const CheckCase& c : kCheckCases) {
        PairArgs args;
        c.breakArgs(args);
        std::array<unsigned, 4> roi = {11, 22, 33, 44};
        testing::internal::CaptureStderr();
        const int result = args.call(roi);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0) << c.name;
        // One error line at priority E with tag "dl"; the message starts on a line of its own.
        EXPECT_NE(log.find("dl E"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find(std::string("\n") + c.message + "\n"), std::string::npos)
            << c.name << ": " << log;
        EXPECT_EQ(log.find("Faulty", log.find("Faulty") + 1), std::string::npos)
            << c.name << ": more than one message";
        EXPECT_EQ(roi, (std::array<unsigned, 4>{11, 22, 33, 44})) << c.name;
        EXPECT_EQ(args.outY, std::vector<unsigned char>(256, 7)) << c.name;
    }
}

TEST(ExportChecks, BoundaryValuesAreAccepted) {
    struct Case {
        const char* name;
        void (*setArgs)(PairArgs&);
    };
    const Case cases[] = {
        {"stride Y equal to width", [](PairArgs&) {}},
        {"width 5, stride VU 4", [](PairArgs& a) { a.width = 5, a.strideVU = 4, a.outStrideVU = 4; }},
        {"width 2, height 2", [](PairArgs& a) { a.width = 2, a.height = 2; }},
    };
    for (const Case& c : cases) {
        PairArgs args;
        c.setArgs(args);
        std::array<unsigned, 4> roi = {1, 1, 1, 1};
        testing::internal::CaptureStderr();
        EXPECT_EQ(args.call(roi), 1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("Faulty"), std::string::npos)
            << c.name;
    }
}

TEST(ExportChecks, FrameWithoutAlignedAreaReportsEmptyRectangle) {
    PairArgs args;
    args.width = 7;
    std::array<unsigned, 4> roi = {9, 9, 9, 9};
    EXPECT_EQ(args.call(roi), 1);
    EXPECT_EQ(roi, (std::array<unsigned, 4>{0, 0, 0, 0}));
    EXPECT_EQ(args.outY, std::vector<unsigned char>(256, 7));
    EXPECT_EQ(args.outVU, std::vector<unsigned char>(128, 7));
}

#if !DUOLUX_TEST_SHARED_OBJECT
// The tuning store itself is internal: these cases run in the binary that links the core.
TEST(TuningExport, StoresAndLogsTheFourValues) {
    const duolux::TuningParams saved = duolux::currentTuningParams();
    testing::internal::CaptureStderr();
    EXPECT_EQ(duoLux_UsxzSuXtr0(2.0f, 3.0f, 0.5f, 1.0f), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("2.000000,3.000000,0.500000,1.000000\n"), std::string::npos) << log;
    const duolux::TuningParams now = duolux::currentTuningParams();
    EXPECT_EQ(now.weightScale, 2.0f);
    EXPECT_EQ(now.ratioScale, 3.0f);
    EXPECT_EQ(now.finishAmount, 0.5f);
    EXPECT_EQ(now.fuseGain, 1.0f);
    duolux::setTuningParams(saved);
}

// The values a process starts with are the ones the public header documents ("defaults 1.0,
// 1.0, 0.2, 1.1"), read from the header itself and converted to the nearest floats, so the
// code and its documentation cannot drift apart.
TEST(TuningExport, DefaultsAreTheNearestFloats) {
    std::ifstream header(std::string(DUOLUX_SOURCE_DIR) + "/include/duolux.h");
    const std::string text((std::istreambuf_iterator<char>(header)),
                           std::istreambuf_iterator<char>());
    const size_t at = text.find("(defaults ");
    ASSERT_NE(at, std::string::npos) << "include/duolux.h no longer documents the defaults";
    const char* p = text.c_str() + at + std::strlen("(defaults ");
    float documented[4];
    for (float& v : documented) {
        char* end = nullptr;
        v = float(std::strtod(p, &end));
        ASSERT_NE(end, p) << "unreadable default in include/duolux.h";
        p = end + (*end == ',' ? 1 : 0);
    }
    const duolux::TuningParams start = duolux::currentTuningParams();
    const float got[4] = {start.weightScale, start.ratioScale, start.finishAmount, start.fuseGain};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], documented[i]) << "value " << i;
}

// A reader racing the setter always sees one of the value sets written, never a mix.
TEST(TuningExport, ConcurrentReadsSeeWholeSets) {
    const duolux::TuningParams saved = duolux::currentTuningParams();
    duolux::setTuningParams({0.0f, 0.0f, 0.0f, 0.0f});
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        for (int i = 0; !stop; ++i) {
            const float v = float(i & 1);
            duolux::setTuningParams({v, v, v, v});
        }
    });
    int mixed = 0;
    for (int i = 0; i < 20000; ++i) {
        const duolux::TuningParams p = duolux::currentTuningParams();
        if (p.weightScale != p.ratioScale || p.ratioScale != p.finishAmount ||
            p.finishAmount != p.fuseGain)
            ++mixed;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(mixed, 0);
    duolux::setTuningParams(saved);
}
#endif

TEST(VersionExport, SameStaticStringEveryCall) {
    const char* first = duoLux_aTrxObnbyR();
    EXPECT_STREQ(first, "2.0.3");
    EXPECT_EQ(duoLux_aTrxObnbyR(), first);
}

TEST(ResizeExport, WritesTheCallersBuffer) {
    const cv::Mat src = duolux::test::randomPlane(60, 80);
    std::vector<unsigned char> dst(20 * 15, 0);
    ASSERT_EQ(pixResizeImage(src.data, 80, 60, 0, pixElementU8, 1, dst.data(), 20, 15, 0,
                             pixInterpolationArea),
              1);
    // A 4:1 reduction: each output pixel is the mean of its 4 x 4 block, rounded down.
    cv::Mat reduced(15, 20, CV_8UC1, dst.data());
    cv::Mat expected(15, 20, CV_8UC1);
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 20; ++j) {
            int sum = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) sum += src.at<uint8_t>(4 * i + dy, 4 * j + dx);
            expected.at<uint8_t>(i, j) = uint8_t(sum >> 4);
        }
    EXPECT_TRUE(duolux::test::sameBytes(reduced, expected));
    cv::Mat viaTypeEight(15, 20, CV_8UC1);
    // Only the low three bits of the element type count: 8 is unsigned 8-bit too.
    ASSERT_EQ(pixResizeImage(src.data, 80, 60, 80, pixElementDataType(8), 1, viaTypeEight.data,
                             20, 15, 20, pixInterpolationArea),
              1);
    EXPECT_TRUE(duolux::test::sameBytes(viaTypeEight, expected));
}

TEST(ResizeExport, RejectionsAndLibraryErrors) {
    std::vector<unsigned char> src(64, 1), dst(16, 9);
    // A null destination is rejected without a message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pixResizeImage(src.data(), 8, 8, 0, pixElementU8, 1, nullptr, 4, 4, 0,
                             pixInterpolationArea),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A null source passes the export's own check; OpenCV's rejection is caught and reported.
    EXPECT_EQ(pixResizeImage(nullptr, 8, 8, 0, pixElementU8, 1, dst.data(), 4, 4, 0,
                             pixInterpolationLinear),
              0);
    // A stride below the packed row size is an OpenCV error, caught at the boundary.
    EXPECT_EQ(pixResizeImage(src.data(), 8, 8, 4, pixElementU8, 1, dst.data(), 4, 4, 0,
                             pixInterpolationLinear),
              0);
    // No channels at all is rejected: the type formula would wrap it to 512 channels.
    EXPECT_EQ(pixResizeImage(src.data(), 8, 8, 0, pixElementU8, 0, dst.data(), 4, 4, 0,
                             pixInterpolationLinear),
              0);
    // Sides that do not fit an int are rejected, even with a null source that nothing reads.
    for (const unsigned huge : {0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(pixResizeImage(src.data(), 8, 8, 0, pixElementU8, 1, dst.data(), huge, 1, 0,
                                 pixInterpolationArea),
                  0);
        EXPECT_EQ(pixResizeImage(nullptr, 8, 8, 0, pixElementU8, 1, dst.data(), huge, 1, 0,
                                 pixInterpolationArea),
                  0);
        EXPECT_EQ(pixResizeImage(src.data(), 8, 8, 0, pixElementU8, 1, dst.data(), 1, huge, 0,
                                 pixInterpolationNearest),
                  0);
        EXPECT_EQ(pixResizeImage(src.data(), huge, 1, 0, pixElementU8, 1, dst.data(), 4, 4, 0,
                                 pixInterpolationArea),
                  0);
        EXPECT_EQ(pixResizeImage(src.data(), 1, huge, 0, pixElementU8, 1, dst.data(), 4, 4, 0,
                                 pixInterpolationArea),
                  0);
    }
    EXPECT_EQ(dst, std::vector<unsigned char>(16, 9));
    // Two channels of 16-bit elements go straight to cv::resize.
    std::vector<uint16_t> wide(8 * 8 * 2, 1000), narrow(4 * 4 * 2, 0);
    EXPECT_EQ(pixResizeImage(reinterpret_cast<unsigned char*>(wide.data()), 8, 8, 0,
                             pixElementU16, 2, reinterpret_cast<unsigned char*>(narrow.data()), 4,
                             4, 0, pixInterpolationLinear),
              1);
    EXPECT_EQ(narrow, std::vector<uint16_t>(32, 1000));
}

TEST(SharedObject, ExportsExactlyTheFourFunctions) {
    const std::string command = std::string("nm -D --defined-only ") + DUOLUX_SHARED_LIBRARY;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::vector<std::string> symbols;
    char line[512];
    while (fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        s = s.substr(s.rfind(' ') + 1);
        s.erase(s.find_last_not_of("\n") + 1);
        symbols.push_back(s);
    }
    std::sort(symbols.begin(), symbols.end());
    const std::vector<std::string> expected = {
        "_Z14pixResizeImagePKhjjj18pixElementDataTypejPhjjj20pixInterpolationType",
        "_Z17duoLux_JGdvQeVWyuPKhS0_S0_S0_jjjjPhS1_jjRjS2_S2_S2_",
        "_Z17duoLux_UsxzSuXtr0ffff",
        "_Z17duoLux_aTrxObnbyRv",
    };
    EXPECT_EQ(symbols, expected);
}

#if !DUOLUX_TEST_SHARED_OBJECT
// A binary that links the shared object has it loaded already; this case loads it afresh.
int poolThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// A joined thread can linger in /proc for a moment while the kernel reaps it.
int threadCountSettlingAt(int expected) {
    int count = poolThreadCount();
    for (int i = 0; i < 500 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = poolThreadCount();
    }
    return count;
}

// Loading the library starts its four pool threads; unloading it stops and joins them.
TEST(SharedObject, LoadStartsAndUnloadStopsThePool) {
    const int before = poolThreadCount();
    void* handle = dlopen(DUOLUX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(threadCountSettlingAt(before + 4), before + 4);
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(dlsym(handle, "_Z17duoLux_aTrxObnbyRv"));
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version(), "2.0.3");
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_EQ(threadCountSettlingAt(before), before);
}
#endif

}  // namespace
