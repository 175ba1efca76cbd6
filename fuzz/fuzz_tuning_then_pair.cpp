// The tuning setter with fuzzed values (NaN, infinities, negatives, huge and tiny ones), then a
// pair call on a small registered pair. Whatever the values, the call returns 1, reads only its
// planes, writes only the output planes and leaves the rectangle inside the frame.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "duolux.h"
#include "fuzz_support.h"

namespace {

using duolux::fuzz::Input;
using duolux::fuzz::PageEndRegion;

constexpr unsigned kW = 96, kH = 64;

// A textured flash frame and a darker ambient one shifted by (3, 2), made once.
struct Pair {
    PageEndRegion ambientY{kW * kH}, ambientVU{kW * kH / 2}, flashY{kW * kH}, flashVU{kW * kH / 2};
    Pair() {
        uint32_t s = 12345;
        auto next = [&s] { return s = s * 1103515245u + 12345u, uint8_t(s >> 16); };
        for (unsigned y = 0; y < kH; ++y)
            for (unsigned x = 0; x < kW; ++x)
                flashY.data()[y * kW + x] = uint8_t((next() >> 2) + 64 * ((x / 8 + y / 8) & 1));
        for (unsigned y = 0; y < kH; ++y)
            for (unsigned x = 0; x < kW; ++x) {
                const unsigned sx = x >= 3 ? x - 3 : 0, sy = y >= 2 ? y - 2 : 0;
                ambientY.data()[y * kW + x] = uint8_t(flashY.data()[sy * kW + sx] / 2);
            }
        for (size_t i = 0; i < kW * kH / 2; ++i) flashVU.data()[i] = ambientVU.data()[i] = uint8_t(128 + (i % 7));
        for (PageEndRegion* r : {&ambientY, &ambientVU, &flashY, &flashVU}) r->makeReadOnly();
    }
};

float pickValue(Input& in) {
    const float special[] = {NAN, -NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e38f, -1e38f,
                             1e-45f, -1.0f, 255.0f, 1e9f};
    if (in.below(3) == 0) return special[in.below(sizeof special / sizeof special[0])];
    return in.f32();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pair pair;
    Input in(data, size);
    const float a = pickValue(in), b = pickValue(in), c = pickValue(in), d = pickValue(in);
    DUOLUX_FUZZ_CHECK(duoLux_UsxzSuXtr0(a, b, c, d) == 1);
    PageEndRegion outY(kW * kH), outVU(kW * kH / 2);
    unsigned roi[4] = {0, 0, 0, 0};
    const int result = duoLux_JGdvQeVWyu(pair.ambientY.data(), pair.ambientVU.data(),
                                         pair.flashY.data(), pair.flashVU.data(), kW, kH, kW, kW,
                                         outY.data(), outVU.data(), kW, kW, roi[0], roi[1],
                                         roi[2], roi[3]);
    DUOLUX_FUZZ_CHECK(result == 1);
    DUOLUX_FUZZ_CHECK(roi[0] + roi[2] <= kW && roi[1] + roi[3] <= kH);
    return 0;
}
