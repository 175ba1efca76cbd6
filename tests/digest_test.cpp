// Byte digests of fixed inputs, the same on every architecture.
//
// Each case runs an export on a fixed input and reduces everything it wrote (return value,
// output rectangle, every byte of the output buffers, padding included) to a 64-bit FNV-1a
// digest. The digests are recorded once, in tests/digests.inc, and the same table is checked on
// x86_64, on 32-bit ARMv7 NEON under qemu-arm (scripts/test-arm) and on AArch64 under
// qemu-aarch64 (scripts/test-arm64, which leaves out the few OpenCV-only resize cases marked
// below): a contracted multiply-add, a libm difference or an intrinsic that rounds differently
// fails on the architecture where it appears. The generated inputs are made with integer
// arithmetic (floats only from exact conversions) and the bundled sample pair is read from its
// raw NV21 copy, so the inputs are the same everywhere.
//
// Re-recording. A change that alters an output on purpose re-records the table in the same
// commit and gives the reason in the commit message:
//
//   cmake --build build
//   DUOLUX_PRINT_DIGESTS=1 build/tests/duolux_tests --gtest_filter='ByteDigest.*' |
//       grep '^{"' > tests/digests.inc
//
// (DUOLUX_PRINT_DIGESTS=1 prints the current table in source form, one `{"name", digest},` line
// per case, in table order.) Then check that `git diff tests/digests.inc` changes only the cases
// the change meant to alter, and that scripts/test-arm passes with the new table. A new case is
// added to one of the case lists below and recorded the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "api/pair_call.h"
#include "api/tuning_params.h"
#include "duolux.h"
#include "pipeline/run_fusion.h"
#include "test_support.h"

// This file also builds into duolux_shared_tests, which links libduolux.so alone
// (DUOLUX_TEST_SHARED_OBJECT): there it uses the internal headers for their types only, and a
// call of anything the shared object does not export fails to link.
#ifndef DUOLUX_TEST_SHARED_OBJECT
#define DUOLUX_TEST_SHARED_OBJECT 0
#endif

namespace {

struct RecordedDigest {
    const char* name;
    uint64_t digest;
};

const RecordedDigest kRecorded[] = {
#include "digests.inc"
};

// 64-bit FNV-1a.
class Fnv1a64 {
public:
    void bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ull;
        }
    }
    // Little-endian on every architecture, so the digest does not depend on byte order.
    void u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, sizeof b);
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

struct DigestCase {
    std::string name;
    std::function<uint64_t()> compute;
    bool compared = true;  // false: not the same bytes on this architecture (see its table)
};

bool printRequested() {
    const char* v = std::getenv("DUOLUX_PRINT_DIGESTS");
    return v != nullptr && std::strcmp(v, "0") != 0 && v[0] != '\0';
}

const RecordedDigest* findRecorded(const std::string& name) {
    for (const auto& r : kRecorded)
        if (name == r.name) return &r;
    return nullptr;
}

void checkCases(const std::vector<DigestCase>& cases) {
    const bool print = printRequested();
    for (const auto& c : cases) {
        if (!c.compared) {
            std::printf("%s: not compared on this architecture\n", c.name.c_str());
            continue;
        }
        const uint64_t digest = c.compute();
        if (print) std::printf("{\"%s\", 0x%016" PRIx64 "ull},\n", c.name.c_str(), digest);
        const RecordedDigest* recorded = findRecorded(c.name);
        if (recorded == nullptr) {
            ADD_FAILURE() << c.name << ": no recorded digest (re-record: see digest_test.cpp)";
            continue;
        }
        EXPECT_EQ(digest, recorded->digest)
            << c.name << ": output bytes differ from the recorded ones (0x" << std::hex << digest
            << " vs 0x" << recorded->digest << ")";
    }
    std::fflush(stdout);
}

// Deterministic integer noise in [0, 2^32).
uint32_t hashNoise(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One NV21 frame in packed-or-padded caller buffers.
struct Nv21Frame {
    int width = 0, height = 0;
    unsigned strideY = 0, strideVU = 0;
    std::vector<uint8_t> y, vu;

    Nv21Frame(int w, int h, unsigned sY, unsigned sVU, uint8_t fill)
        : width(w), height(h), strideY(sY), strideVU(sVU),
          y(size_t(sY) * unsigned(h), fill), vu(size_t(sVU) * unsigned(h / 2), fill) {}
    uint8_t& lumaAt(int r, int c) { return y[size_t(r) * strideY + unsigned(c)]; }
    uint8_t& chromaAt(int r, int pair, int k) {
        return vu[size_t(r) * strideVU + 2u * unsigned(pair) + unsigned(k)];
    }
};

// A synthetic scene larger than the frames: a diagonal gradient under rectangles of random
// brightness and colour (corners for the keypoint detector, edges for the fusion).
struct Scene {
    int cols, rows;
    cv::Mat luma;  // CV_8UC1, cols x rows
    cv::Mat vu;    // CV_8UC2, full resolution; frames sample it at even positions

    Scene(int c, int r, uint32_t seed, bool textured) : cols(c), rows(r) {
        luma.create(r, c, CV_8UC1);
        vu.create(r, c, CV_8UC2);
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) {
                luma.at<uint8_t>(i, j) =
                    static_cast<uint8_t>(60 + (3 * j + 2 * i) * 80 / (3 * c + 2 * r));
                vu.at<cv::Vec2b>(i, j) = cv::Vec2b(128, 128);
            }
        if (!textured) return;
        uint32_t state = seed;
        auto next = [&state](uint32_t range) {
            state = state * 1664525u + 1013904223u;  // LCG; the high bits are the good ones
            return (state >> 8) % range;
        };
        const int count = c * r / 1200;
        for (int k = 0; k < count; ++k) {
            const int x0 = int(next(uint32_t(c))), y0 = int(next(uint32_t(r)));
            const int w = 6 + int(next(40)), h = 6 + int(next(40));
            const uint8_t value = uint8_t(next(256));
            // One draw per statement: the order in which function arguments are evaluated
            // differs between compilers, and with it the scene.
            const uint8_t v = uint8_t(96 + next(64));
            const uint8_t u = uint8_t(96 + next(64));
            const cv::Vec2b colour(v, u);
            for (int i = y0; i < std::min(r, y0 + h); ++i)
                for (int j = x0; j < std::min(c, x0 + w); ++j) {
                    luma.at<uint8_t>(i, j) = value;
                    vu.at<cv::Vec2b>(i, j) = colour;
                }
        }
    }
};

// Samples `scene` at offset (dx, dy) into a frame: luma scaled by gain/256 with a brightness
// falloff towards the corners when `falloff` is set (a flash), plus a little noise.
Nv21Frame renderFrame(const Scene& scene, int w, int h, unsigned strideY, unsigned strideVU,
                      int dx, int dy, int gain, bool falloff, uint32_t noiseSeed) {
    Nv21Frame f(w, h, strideY, strideVU, 0x33);
    const int cx = w / 2, cy = h / 2;
    const int maxR2 = cx * cx + cy * cy + 1;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            int g = gain;
            if (falloff) {
                const int r2 = (j - cx) * (j - cx) + (i - cy) * (i - cy);
                g = gain - gain * r2 / (2 * maxR2);  // half the gain in the corners
            }
            const int noise = int(hashNoise(uint32_t(j), uint32_t(i), noiseSeed) & 7u) - 3;
            f.lumaAt(i, j) = clampByte(scene.luma.at<uint8_t>(i + dy, j + dx) * g / 256 + noise);
        }
    for (int i = 0; i < h / 2; ++i)
        for (int p = 0; p < w / 2; ++p) {
            const cv::Vec2b c = scene.vu.at<cv::Vec2b>(2 * i + dy, 2 * p + dx);
            f.chromaAt(i, p, 0) = c[0];
            f.chromaAt(i, p, 1) = c[1];
        }
    return f;
}

double lumaMean(const Nv21Frame& f) {
    uint64_t sum = 0;
    for (int i = 0; i < f.height; ++i)
        for (int j = 0; j < f.width; ++j) sum += f.y[size_t(i) * f.strideY + unsigned(j)];
    return double(sum) / (double(f.width) * f.height);
}

#if DUOLUX_TEST_SHARED_OBJECT
// Through the shared object only the exports are reachable: the values go in through the tuning
// export, and the defaults are put back when a case ends.
class TuningScope {
public:
    explicit TuningScope(const duolux::TuningParams& p) { set(p); }
    ~TuningScope() { set(duolux::TuningParams{}); }

private:
    static void set(const duolux::TuningParams& p) {
        duoLux_UsxzSuXtr0(p.weightScale, p.ratioScale, p.finishAmount, p.fuseGain);
    }
};
#else
// Restores the process-wide tuning values when a case ends.
class TuningScope {
public:
    explicit TuningScope(const duolux::TuningParams& p) : saved_(duolux::currentTuningParams()) {
        duolux::setTuningParams(p);
    }
    ~TuningScope() { duolux::setTuningParams(saved_); }

private:
    duolux::TuningParams saved_;
};
#endif

// A report of the call is not reachable through the exports alone.
constexpr bool kRouteReported = !DUOLUX_TEST_SHARED_OBJECT;

// Digest of the export's result. The same call with a report attached must give the same
// bytes and rectangle; `route` receives the way the report says the pair took.
uint64_t pairDigest(const Nv21Frame& ambient, const Nv21Frame& flash, unsigned outStrideY,
                    unsigned outStrideVU, const duolux::TuningParams& params,
                    duolux::FusionRoute& route) {
    TuningScope tuning(params);
    Nv21Frame out(flash.width, flash.height, outStrideY, outStrideVU, 0x5A);
    unsigned roiX = 0xFFFFFFFFu, roiY = 0xFFFFFFFFu, roiW = 0xFFFFFFFFu, roiH = 0xFFFFFFFFu;
    const int result = duoLux_JGdvQeVWyu(
        ambient.y.data(), ambient.vu.data(), flash.y.data(), flash.vu.data(),
        unsigned(flash.width), unsigned(flash.height), flash.strideY, flash.strideVU,
        out.y.data(), out.vu.data(), outStrideY, outStrideVU, roiX, roiY, roiW, roiH);

#if DUOLUX_TEST_SHARED_OBJECT
    route = duolux::FusionRoute::None;
#else
    Nv21Frame reported(flash.width, flash.height, outStrideY, outStrideVU, 0x5A);
    unsigned rect[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    duolux::PairReport report;
    const int reportedResult = duolux::fusePair(
        ambient.y.data(), ambient.vu.data(), flash.y.data(), flash.vu.data(),
        unsigned(flash.width), unsigned(flash.height), flash.strideY, flash.strideVU,
        reported.y.data(), reported.vu.data(), outStrideY, outStrideVU, rect[0], rect[1], rect[2],
        rect[3], &report);
    EXPECT_EQ(reportedResult, result);
    EXPECT_TRUE(rect[0] == roiX && rect[1] == roiY && rect[2] == roiW && rect[3] == roiH);
    EXPECT_TRUE(reported.y == out.y && reported.vu == out.vu)
        << "a report changed the bytes of the result";
    route = report.route;
#endif

    Fnv1a64 h;
    h.u32(uint32_t(result));
    h.u32(roiX);
    h.u32(roiY);
    h.u32(roiW);
    h.u32(roiH);
    h.bytes(out.y.data(), out.y.size());
    h.bytes(out.vu.data(), out.vu.size());
    return h.value();
}

struct PairCase {
    const char* name;
    int width, height;
    unsigned padY, padVU, outPadY, outPadVU;  // extra bytes per row beyond the packed size
    bool textured;
    int ambientGain;                          // ambient brightness in 1/256 of the scene
    double meanLow, meanHigh;                 // the ambient mean the case is meant to have
    duolux::TuningParams params;
    duolux::FusionRoute route;                // the path the case is meant to cover
};

const duolux::TuningParams kDefaults{};
constexpr duolux::FusionRoute kFused = duolux::FusionRoute::Fused;
constexpr duolux::FusionRoute kDark = duolux::FusionRoute::FlashOnlyDark;
constexpr duolux::FusionRoute kUnregistered = duolux::FusionRoute::RegistrationFailed;

// The pairs cover the outcomes of the pipeline: a bright ambient frame (fused), one between
// the two brightness thresholds (equalised flash frame), a dark one (flash frame as is), an
// untextured pair (registration fails), odd sizes with padded strides, non-default tuning
// values, and a frame without any aligned 8 x 8 area.
const PairCase kPairCases[] = {
    {"pair/bright_320x240", 320, 240, 0, 0, 0, 0, true, 176, 60.0, 120.0, kDefaults, kFused},
    {"pair/midtone_320x240", 320, 240, 0, 0, 0, 0, true, 50, 18.0, 25.0, kDefaults, kDark},
    {"pair/dark_320x240", 320, 240, 0, 0, 0, 0, true, 22, 5.0, 12.0, kDefaults, kDark},
    {"pair/untextured_200x136", 200, 136, 0, 0, 0, 0, false, 176, 60.0, 120.0, kDefaults,
     kUnregistered},
    {"pair/bright_odd_203x141_padded", 203, 141, 13, 6, 5, 10, true, 176, 60.0, 120.0, kDefaults,
     kFused},
    {"pair/bright_320x240_tuned", 320, 240, 0, 0, 0, 0, true, 176, 60.0, 120.0,
     duolux::TuningParams{1.5f, 0.7f, 0.6f, 1.3f}, kFused},
    {"pair/tiny_7x12", 7, 12, 0, 0, 0, 0, true, 176, 60.0, 120.0, kDefaults,
     duolux::FusionRoute::NoAlignedArea},
};

std::vector<DigestCase> pairCases() {
    std::vector<DigestCase> cases;
    for (const auto& c : kPairCases)
        cases.push_back({c.name, [&c] {
            // Ambient pixel (x, y) shows what flash pixel (x + 3, y - 2) shows.
            const Scene scene(c.width + 16, c.height + 16, 0x5EED0000u + unsigned(c.width),
                              c.textured);
            const unsigned sY = unsigned(c.width) + c.padY;
            const unsigned sVU = 2u * unsigned(c.width / 2) + c.padVU;
            const Nv21Frame flash =
                renderFrame(scene, c.width, c.height, sY, sVU, 8, 8, 240, true, 1);
            const Nv21Frame ambient = renderFrame(scene, c.width, c.height, sY, sVU, 11, 6,
                                                  c.ambientGain, false, 2);
            const double mean = lumaMean(ambient);
            EXPECT_GE(mean, c.meanLow) << c.name << ": the fixture misses its brightness range";
            EXPECT_LE(mean, c.meanHigh) << c.name << ": the fixture misses its brightness range";
            duolux::FusionRoute route = duolux::FusionRoute::None;
            const uint64_t digest = pairDigest(ambient, flash, unsigned(c.width) + c.outPadY,
                                               2u * unsigned(c.width / 2) + c.outPadVU, c.params,
                                               route);
            if (kRouteReported) {
                EXPECT_EQ(int(route), int(c.route))
                    << c.name << ": the pair no longer takes the path it is meant to cover";
            }
            return digest;
        }});
    return cases;
}

// ---- resize export ----

// Fills a buffer of `rows` rows of `rowBytes` bytes (the first cols * channels elements of each
// row) with integer-derived values of the element type; padding keeps its fill.
std::vector<uint8_t> resizeInput(int cols, int rows, unsigned rowBytes, int depth, int channels,
                                 uint32_t seed) {
    std::vector<uint8_t> buf(size_t(rowBytes) * unsigned(rows), 0x77);
    for (int i = 0; i < rows; ++i) {
        uint8_t* row = buf.data() + size_t(i) * rowBytes;
        for (int j = 0; j < cols * channels; ++j) {
            // A smooth ramp under rectangles of noise, so both flat and busy areas are resized.
            const uint32_t n = hashNoise(uint32_t(j), uint32_t(i), seed);
            const bool busy = ((i / 16) + (j / (16 * channels))) % 3 == 0;
            const int v8 = busy ? int(n & 255u) : (j * 7 + i * 5) % 256;
            switch (depth) {
            case CV_8U: row[j] = uint8_t(v8); break;
            case CV_16U:
                reinterpret_cast<uint16_t*>(row)[j] = uint16_t(v8 * 257 - int(n >> 28));
                break;
            case CV_16S: reinterpret_cast<int16_t*>(row)[j] = int16_t(v8 * 200 - 25000); break;
            case CV_32F: reinterpret_cast<float*>(row)[j] = float(v8 - 100) / 16.0f; break;
            default: break;
            }
        }
    }
    return buf;
}

struct ResizeCase {
    const char* name;
    pixElementDataType type;
    unsigned channels;
    int srcCols, srcRows, dstCols, dstRows;
    unsigned srcPad, dstPad;  // extra bytes per row
    pixInterpolationType interpolation;
    bool openCvFloatOnArm64 = false;
};

// The 8-bit single-channel area cases walk every route of the resize: 4:1 and 2:1 box
// reductions alone and followed by an area resize, the 2/3 step, no fast path, and same size;
// the rest go to cv::resize (other interpolations, other channel counts and depths).
// Floating-point cubic and Lanczos resizes are left out: OpenCV's own float kernels for them
// sum in another order in its x86 (SSE2) build than in its armhf (scalar) build and come out
// 1 to 3 ulp apart, so those outputs are not the same bytes on the two architectures.
// The cases marked kOpenCvFloat have the same bytes on x86_64 and ARMv7 but not on AArch64.
// Their output is OpenCV's floating-point area or linear resize alone (after an exact box
// reduction at most), and Debian's arm64 OpenCV computes those differently: it is compiled
// with GCC's default contraction, so its float kernels hold fused multiply-adds, which its
// armhf build (VFPv3) has none of. On AArch64 these cases are not compared; the other
// floating-point resize cases agree there and are.
constexpr pixInterpolationType kArea = pixInterpolationArea;
constexpr pixInterpolationType kLinear = pixInterpolationLinear;
constexpr bool kOpenCvFloat = true;

const ResizeCase kResizeCases[] = {
    {"resize/u8_area_4to1", pixElementU8, 1, 256, 160, 64, 40, 0, 0, kArea},
    {"resize/u8_area_4to1_then_area", pixElementU8, 1, 259, 163, 50, 31, 0, 0, kArea, kOpenCvFloat},
    {"resize/u8_area_2to1", pixElementU8, 1, 130, 90, 65, 45, 0, 0, kArea},
    {"resize/u8_area_2to1_then_area", pixElementU8, 1, 150, 100, 61, 43, 0, 0, kArea},
    {"resize/u8_area_2of3", pixElementU8, 1, 150, 96, 100, 64, 0, 0, kArea},
    {"resize/u8_area_2of3_then_area", pixElementU8, 1, 150, 96, 90, 60, 0, 0, kArea, kOpenCvFloat},
    {"resize/u8_area_plain", pixElementU8, 1, 150, 96, 120, 80, 0, 0, kArea, kOpenCvFloat},
    {"resize/u8_area_same_size", pixElementU8, 1, 97, 61, 97, 61, 0, 0, kArea},
    {"resize/u8_area_4to1_padded", pixElementU8, 1, 203, 121, 50, 30, 9, 5, kArea},
    {"resize/u8_linear_up", pixElementU8, 1, 61, 43, 150, 101, 0, 0, kLinear},
    {"resize/u8_linear_down", pixElementU8, 1, 203, 121, 77, 50, 0, 0, kLinear},
    {"resize/u8_nearest", pixElementU8, 1, 97, 61, 200, 31, 0, 0, pixInterpolationNearest},
    {"resize/u8_cubic", pixElementU8, 1, 150, 96, 77, 131, 0, 0, pixInterpolationCubic},
    {"resize/u8_lanczos4", pixElementU8, 1, 97, 61, 130, 45, 0, 0, pixInterpolationLanczos4},
    {"resize/u8c2_area_vu", pixElementU8, 2, 160, 100, 40, 25, 0, 0, kArea},
    {"resize/u8c3_linear", pixElementU8, 3, 97, 61, 64, 90, 6, 3, kLinear},
    {"resize/u16_area", pixElementU16, 1, 130, 90, 40, 30, 0, 0, kArea},
    {"resize/s16_linear", pixElementS16, 1, 97, 61, 150, 40, 0, 0, kLinear, kOpenCvFloat},
    {"resize/f32_area", pixElementF32, 1, 128, 96, 32, 24, 0, 0, kArea},
    {"resize/f32_linear", pixElementF32, 1, 97, 61, 150, 101, 0, 0, kLinear, kOpenCvFloat},
    {"resize/f32c2_linear", pixElementF32, 2, 61, 43, 40, 70, 0, 0, kLinear, kOpenCvFloat},
};

std::vector<DigestCase> resizeCases() {
    std::vector<DigestCase> cases;
    for (const auto& c : kResizeCases)
        cases.push_back({c.name, [&c] {
            const int depth = int(c.type);
            const unsigned elem = unsigned(CV_ELEM_SIZE1(depth)) * c.channels;
            const unsigned srcRowBytes = unsigned(c.srcCols) * elem + c.srcPad;
            const unsigned dstRowBytes = unsigned(c.dstCols) * elem + c.dstPad;
            const std::vector<uint8_t> src =
                resizeInput(c.srcCols, c.srcRows, srcRowBytes, depth, int(c.channels), 7);
            std::vector<uint8_t> dst(size_t(dstRowBytes) * unsigned(c.dstRows), 0x5A);
            const int result = pixResizeImage(src.data(), unsigned(c.srcCols),
                                              unsigned(c.srcRows), srcRowBytes, c.type,
                                              c.channels, dst.data(), unsigned(c.dstCols),
                                              unsigned(c.dstRows), dstRowBytes, c.interpolation);
            EXPECT_EQ(result, 1) << c.name;
            Fnv1a64 h;
            h.u32(uint32_t(result));
            h.bytes(dst.data(), dst.size());
            return h.value();
        }});
#if defined(__aarch64__)
    for (size_t i = 0; i < cases.size(); ++i) cases[i].compared = !kResizeCases[i].openCvFloatOnArm64;
#endif
    return cases;
}

// ---- the bundled sample pair (data/ambient.nv21, data/flash.nv21) ----

Nv21Frame sampleFrame(const char* name) {
    const duolux::test::SampleFrame sample = duolux::test::loadSampleFrame(name);
    EXPECT_FALSE(sample.y.empty()) << "cannot read data/" << name << ".nv21";
    Nv21Frame f(sample.y.cols, sample.y.rows, unsigned(sample.y.cols),
                2u * unsigned(sample.vu.cols), 0);
    for (int i = 0; i < sample.y.rows; ++i)
        std::memcpy(&f.lumaAt(i, 0), sample.y.ptr(i), size_t(sample.y.cols));
    for (int i = 0; i < sample.vu.rows; ++i)
        std::memcpy(&f.chromaAt(i, 0, 0), sample.vu.ptr(i), 2u * size_t(sample.vu.cols));
    return f;
}

std::vector<DigestCase> sampleCases() {
    return {{"sample/pair_600x400", [] {
        const Nv21Frame ambient = sampleFrame("ambient");
        const Nv21Frame flash = sampleFrame("flash");
        if (ambient.y.empty() || flash.y.empty()) return uint64_t(0);
        duolux::FusionRoute route = duolux::FusionRoute::None;
        const uint64_t digest =
            pairDigest(ambient, flash, flash.strideY, flash.strideVU, kDefaults, route);
        if (kRouteReported) {
            EXPECT_EQ(int(route), int(duolux::FusionRoute::Fused));
        }
        return digest;
    }}};
}

TEST(ByteDigest, PairExport) { checkCases(pairCases()); }

TEST(ByteDigest, ResizeExport) { checkCases(resizeCases()); }

TEST(ByteDigest, SamplePair) { checkCases(sampleCases()); }

// Every recorded digest belongs to a case that runs, and each name is recorded once: a case
// renamed or dropped without re-recording leaves a stale entry that checks nothing.
TEST(ByteDigest, TableMatchesTheCases) {
    std::vector<std::string> names;
    for (auto* list : {pairCases, resizeCases, sampleCases})
        for (const auto& c : list()) names.push_back(c.name);
    for (const auto& r : kRecorded) {
        EXPECT_NE(std::find(names.begin(), names.end(), r.name), names.end())
            << r.name << ": recorded, but no such case";
        int count = 0;
        for (const auto& other : kRecorded) count += std::strcmp(r.name, other.name) == 0;
        EXPECT_EQ(count, 1) << r.name << ": recorded more than once";
    }
}

}  // namespace
