// Laplacian pyramid fusion: the weight tables, the per-pixel kernels and the streamed chain
// against a full-plane computation of the same arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fusion/fuse_kernels.h"
#include "fusion/fuse_laplacian_pyramids.h"
#include "fusion/fuse_tables.h"
#include "fusion/pyramid.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;
using test::randomPlane;
using test::sameBytes;

// ---------------------------------------------------------------------------------------------
// Tables and gain.

TEST(FusionTables, LumaEntries) {
    // Each value is the ambient frame's share of the detail in 128ths, so 64 is an even split and
    // 0 leaves the detail to the flash frame.
    struct Entry {
        int ambient, flash, value;
    };
    // The pairs (0, 0) and (185, 185) split evenly, while (128, 128) gives 48: equal brightness
    // alone does not fix the share at one half. The pair (230, 128) pins a zero and its neighbour
    // (225, 128) a small value of 3, so the entries also hold the foot of the curve in place.
    const Entry entries[] = {{0, 0, 64},    {185, 185, 64}, {128, 128, 48}, {128, 0, 104},
                             {128, 255, 128}, {230, 128, 0}, {225, 128, 3}, {50, 200, 25}};
    FusionWeightTables tables;
    buildWeightTables(1.0f, 1.0f, tables);
    for (const Entry& e : entries)
        EXPECT_EQ(tables.lumaWeight(e.ambient, e.flash), e.value) << e.ambient << ", " << e.flash;
    // An ambient byte of 255 must get no share whatever the flash value is, the darkest included,
    // so the whole table row is checked rather than one entry.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(tables.lumaWeight(255, i), 0) << i;
    // The blend gives the flash detail the weight 128 - w, so an entry above 128 would turn that
    // factor negative and subtract flash detail. The bound is checked on all 256 x 256 pairs, and
    // ASSERT stops at the first miss instead of printing thousands.
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i) ASSERT_LE(tables.lumaWeight(j, i), 128);
}

TEST(FusionTables, ChromaEntries) {
    struct Entry {
        int ambient, flash, value;
    };
    // These agree with (a + 3.001) / ((a + 3.001) + (f + 3.001)) * 128 cut to an integer. For (50,
    // 10) that is 53.001 / 66.002 * 128 = 102.8, so 102; for (0, 256) it is 3.001 / 262.002 * 128
    // = 1.47, so 1. The small offset keeps the quotient defined when both saturations are 0.
    const Entry entries[] = {{256, 0, 126}, {0, 256, 1}, {50, 10, 102}, {10, 50, 25}};
    FusionWeightTables tables;
    buildWeightTables(1.0f, 1.0f, tables);
    for (const Entry& e : entries)
        EXPECT_EQ(tables.chromaWeight(e.ambient, e.flash), e.value) << e.ambient << ", " << e.flash;
    // A saturation is |V - 128| + |U - 128| and runs from 0 to 256, hence 257 entries on the
    // diagonal. Equal saturations must split evenly, zero against zero too.
    for (int k = 0; k < 257; ++k) EXPECT_EQ(tables.chromaWeight(k, k), 64) << k;
}

// A weight is the ambient share, so larger scales must lower it. With a ratio scale of 4 the
// chroma pair (50, 50) falls from 64 to 25, since 53.001 / 265.005 * 128 = 25.6 and the cast drops
// the fraction.
TEST(FusionTables, ScalesShiftTheDetailTowardsTheFlashFrame) {
    FusionWeightTables neutral, flashHeavy;
    buildWeightTables(1.0f, 1.0f, neutral);
    buildWeightTables(4.0f, 4.0f, flashHeavy);
    EXPECT_LT(flashHeavy.lumaWeight(128, 128), neutral.lumaWeight(128, 128));
    EXPECT_LT(flashHeavy.chromaWeight(50, 50), neutral.chromaWeight(50, 50));
    EXPECT_EQ(flashHeavy.chromaWeight(50, 50), int(53.001 / (53.001 + 4 * 53.001) * 128));
}

// The shared tables are the ones built for the values asked for, whatever was asked before.
TEST(FusionTables, SharedTablesFollowTheScales) {
    // The list repeats a pair, then changes one scale at a time, so a lookup that compared just
    // one of the two values would hand back the wrong tables. It then returns to the first pair,
    // and ends with -0.0 against 0.0, which compare equal as floats though their bits differ.
    const struct {
        float weightScale, ratioScale;
    } kScales[] = {{1.0f, 1.0f}, {1.0f, 1.0f},  {4.0f, 1.0f}, {1.0f, 4.0f},
                   {1.0f, 1.0f}, {-0.0f, 0.0f}, {0.0f, 0.0f}};
    // Holding the last set here keeps it alive while the next is asked for, so its address cannot
    // be given to a new set. Without that, the pointer comparison below would prove nothing.
    std::shared_ptr<const FusionWeightTables> previous;
    for (const auto& c : kScales) {
        const std::shared_ptr<const FusionWeightTables> shared =
            sharedWeightTables(c.weightScale, c.ratioScale);
        FusionWeightTables fresh;
        buildWeightTables(c.weightScale, c.ratioScale, fresh);
        // ASSERT, because the next lines dereference the pointer.
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->luma, fresh.luma) << c.weightScale << ", " << c.ratioScale;
        EXPECT_EQ(shared->chroma, fresh.chroma) << c.weightScale << ", " << c.ratioScale;
        // Different luma contents demand a different object, since callers may still be reading
        // the earlier set. When the luma tables match, nothing is claimed about the pointers, as a
        // set may be shared or rebuilt.
        if (previous != nullptr && previous->luma != fresh.luma) {
            EXPECT_NE(previous, shared);
        }
        previous = shared;
    }
    // Unchanged values give the set already built.
    EXPECT_EQ(sharedWeightTables(0.0f, 0.0f), sharedWeightTables(0.0f, 0.0f));
}

// The curve is pinned at its middle, at its ends and beside its lower bound. The value 185 is
// halfway between 170 and 200 and must give exactly 1, while 169, just outside that range, must
// still lie within 0.01 of 1, so the curve has no visible step at the bound.
TEST(FusionTables, ExposureCurve) {
    EXPECT_FLOAT_EQ(exposureCurve(0.0f, 170.0f, 200.0f, 3.0f), 1.0f / 2.7182817f);
    EXPECT_EQ(exposureCurve(185.0f, 170.0f, 200.0f, 3.0f), 1.0f);
    EXPECT_EQ(exposureCurve(255.0f, 170.0f, 200.0f, 3.0f), 0.0f);
    EXPECT_NEAR(exposureCurve(169.0f, 170.0f, 200.0f, 3.0f), 1.0f, 0.01f);
}

TEST(FusionTables, GainQ7) {
    struct Case {
        float gain;
        int q7;
    };
    // 1.0 gives 128.5, a tie that rounds to the even 128; the ends clamp.
    for (const Case& c : {Case{1.0f, 128}, Case{1.1f, 141}, Case{0.0f, 0}, Case{-1.0f, 0},
                          Case{1.99f, 255}, Case{3.0f, 255}})
        EXPECT_EQ(gainQ7(c.gain), c.q7) << c.gain;
}

// ---------------------------------------------------------------------------------------------
// Per-pixel kernels.

TEST(FusionKernels, ModulateWeights) {
    // Here t is the table weight, a the agreement and x the region value that decides who gets the
    // share lost to disagreement.
    struct Case {
        uint8_t t, a, x, expected;
    };
    // Full agreement still costs a little, as 128 * 255 >> 8 = 127. With no agreement the region
    // decides alone: 125 gives 255 * 128 >> 8 = 127 and 126 gives 0, which pins the threshold from
    // both sides. In between, (64, 128, 100) gives (8192 + 127 * 128) >> 8 = 95, and the same pair
    // over region 128 keeps just 8192 >> 8 = 32.
    const Case cases[] = {
        {128, 255, 0, 127},   {128, 255, 200, 127}, {64, 255, 125, 63}, {3, 255, 10, 2},
        {100, 0, 125, 127},   {100, 0, 126, 0},     {0, 0, 0, 127},     {128, 0, 0, 127},
        {64, 128, 100, 95},   {64, 128, 128, 32},
    };
    const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    // The buffers hold exactly n entries, so a kernel that touches entry n faults instead of
    // passing unnoticed.
    PageEndBuffer t(n), a(n), x(n), out(n);
    for (int i = 0; i < n; ++i) {
        t.data()[i] = cases[i].t;
        a.data()[i] = cases[i].a;
        x.data()[i] = cases[i].x;
    }
    modulateWeightsScalar(t.data(), a.data(), 1, x.data(), 1, 0, n, out.data());
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        // The formula is written out again and held against the same expected column as the
        // kernel, so a mistyped table row shows apart from a kernel error. Its largest value is
        // 128 * 255 >> 8 = 127, so a modulated weight does not reach 128.
        const int formula = (c.t * c.a + (c.x <= 125 ? (255 - c.a) * 128 : 0)) >> 8;
        EXPECT_EQ(out.data()[i], c.expected) << i;
        EXPECT_EQ(formula, c.expected) << i;
    }
    // Half-width maps: map value c serves columns 2c and 2c + 1. Every map value gives its own
    // weight (agreement 255, 0, 64 over a bright region: 127, 0, 32), so a column that reads
    // the wrong map value comes out wrong.
    const uint8_t weights[5] = {128, 128, 128, 128, 128};
    const uint8_t agreement[3] = {255, 0, 64};
    const uint8_t region[3] = {200, 200, 200};
    // Five columns need three map values, and the last of them serves column 4 alone. An odd width
    // therefore must not read a fourth map value.
    uint8_t doubled[5];
    modulateWeightsDoubledScalar(weights, agreement, region, 0, 5, doubled);
    const uint8_t expected[5] = {127, 127, 0, 0, 32};
    EXPECT_EQ(std::vector<uint8_t>(doubled, doubled + 5),
              std::vector<uint8_t>(expected, expected + 5));
    // The last map value now has agreement 0 over region 0, so column 4 goes through the branch
    // that hands the lost share to the ambient frame: 255 * 128 >> 8 = 127. Columns 2 and 3 have
    // the same agreement over region 200 and get 0.
    const uint8_t agreement2[3] = {255, 0, 0};
    const uint8_t region2[3] = {128, 200, 0};
    modulateWeightsDoubledScalar(weights, agreement2, region2, 0, 5, doubled);
    EXPECT_EQ(doubled[1], 127);
    EXPECT_EQ(doubled[2], 0);
    EXPECT_EQ(doubled[3], 0);
    EXPECT_EQ(doubled[4], 127);
}

TEST(FusionKernels, BlendRoundsHalvesUpward) {
    struct Case {
        int16_t amb, flash;
        uint8_t w;
        int16_t expected;
    };
    // The sum gets 64 added before the shift by 7, and the shift rounds down, so exact halves go
    // up on both sides of zero: (1, 0, 64) is 0.5 and gives 128 >> 7 = 1, while (-1, 0, 64) is
    // -0.5 and gives 0. The row (7, 0, 9) sums to 63, one below a half, and stays 0. For (-255, 0,
    // 127) the sum is -32321, and >> 7 gives -253, where a division cutting towards zero would
    // give -252.
    const Case cases[] = {
        {255, -255, 64, 0},  {-3, -3, 64, -3}, {1, 0, 64, 1},  {-1, 0, 64, 0},
        {255, 255, 127, 255}, {-255, 0, 127, -253}, {10, -10, 0, -10}, {7, 0, 9, 0},
    };
    const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    std::vector<int16_t> amb(n), flash(n), out(n), vuAmb(2 * n), vuFlash(2 * n), vuOut(2 * n);
    std::vector<uint8_t> w(n);
    for (int i = 0; i < n; ++i) {
        amb[i] = cases[i].amb;
        flash[i] = cases[i].flash;
        w[i] = cases[i].w;
        vuAmb[2 * i] = cases[i].amb;
        vuFlash[2 * i] = cases[i].flash;
        // The U lane holds the same two details swapped. Its result differs from the V lane's in
        // most rows, so a kernel that copies one lane into the other, or gives the lanes separate
        // weights, is caught.
        vuAmb[2 * i + 1] = cases[i].flash;
        vuFlash[2 * i + 1] = cases[i].amb;
    }
    blendLaplacianRowScalar(amb.data(), flash.data(), w.data(), 0, n, out.data());
    // The range 0 to n counts pairs here, not entries: weight i serves entries 2i and 2i + 1.
    blendLaplacianRowVUScalar(vuAmb.data(), vuFlash.data(), w.data(), 0, n, vuOut.data());
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(out[i], c.expected) << i;
        EXPECT_EQ(out[i], (c.amb * c.w + c.flash * (128 - c.w) + 64) >> 7) << i;
        EXPECT_EQ(vuOut[2 * i], c.expected) << i;
        // The expected column covers the V lane, so the swapped lane is checked against the
        // written formula.
        EXPECT_EQ(vuOut[2 * i + 1], (c.flash * c.w + c.amb * (128 - c.w) + 64) >> 7) << i;
    }
}

TEST(FusionKernels, ReconstructClampsAndGainSaturates) {
    // The sums are -5, 0, 260, 510, 0 and 200, so the row meets both clamps, lands exactly on 0
    // twice without needing one, and passes one value through unchanged.
    const uint8_t up[6] = {0, 10, 250, 255, 100, 200};
    const int16_t detail[6] = {-5, -10, 10, 255, -100, 0};
    uint8_t recon[6];
    reconstructRowScalar(up, detail, 0, 6, recon);
    const uint8_t expected[6] = {0, 0, 255, 255, 0, 200};
    EXPECT_EQ(std::memcmp(recon, expected, 6), 0);

    const uint8_t values[5] = {200, 100, 255, 0, 1};
    uint8_t out[5];
    // The gain is 141 in 128ths, and 64 is added before the shift: 200 gives 28264 >> 7 = 220, 100
    // gives 14164 >> 7 = 110, and 1 gives 205 >> 7 = 1. For 255 the result is 281, which must
    // saturate at 255 rather than wrap to 25.
    applyGainRowScalar(values, 0, 5, gainQ7(1.1f), out);
    EXPECT_EQ(out[0], 220);
    EXPECT_EQ(out[1], 110);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 1);
    std::memcpy(out, values, 5);
    applyGainRowScalar(out, 0, 5, gainQ7(1.0f), out);  // in place, unity gain
    EXPECT_EQ(std::memcmp(out, values, 5), 0);
}

TEST(FusionKernels, WeightLookups) {
    FusionWeightTables tables;
    buildWeightTables(1.0f, 1.0f, tables);
    // The third pair is 50 above and 10 below the centre 128, which adds up to 60. A kernel that
    // summed signed differences would get 40.
    const uint8_t ambVU[6] = {128, 128, 0, 255, 178, 118};   // saturations 0, 255, 60
    const uint8_t flashVU[6] = {0, 0, 128, 128, 148, 138};   // saturations 256, 0, 30
    uint8_t w[3];
    chromaWeightRowScalar(ambVU, flashVU, tables.chroma.data(), 0, 3, w);
    EXPECT_EQ(w[0], tables.chromaWeight(0, 256));
    EXPECT_EQ(w[1], tables.chromaWeight(255, 0));
    EXPECT_EQ(w[2], tables.chromaWeight(60, 30));
    const uint8_t ambY[3] = {128, 0, 230}, flashY[3] = {0, 0, 128};
    lumaWeightRowScalar(ambY, flashY, tables.luma.data(), 0, 3, w);
    // These are the (128, 0), (0, 0) and (230, 128) entries pinned in LumaEntries. Taking flash as
    // the row index instead of ambient would read other pairs for the first and the last.
    EXPECT_EQ(w[0], 104);
    EXPECT_EQ(w[1], 64);
    EXPECT_EQ(w[2], 0);
}

// Random values in [lo, hi] of type T, `count` of them at the end of a page.
template <typename T>
struct RandomRow {
    // The buffer is sized in bytes as count * sizeof(T), so the last element of the row is also
    // the last of the buffer. The constructor body may fill through data() because the member is
    // initialised before it runs.
    RandomRow(int count, int lo, int hi, uint64_t seed) : buffer(static_cast<size_t>(count) * sizeof(T)) {
        cv::RNG rng(seed);
        // The upper bound of uniform is exclusive, hence hi + 1 to let hi itself occur.
        for (int i = 0; i < count; ++i) data()[i] = static_cast<T>(rng.uniform(lo, hi + 1));
    }
    T* data() { return reinterpret_cast<T*>(buffer.data()); }
    PageEndBuffer buffer;
};

// The one-pass blend, reconstruction and gain against the separate steps, on every combination
// of extreme details (the blend's outputs reach -255 and 255), weights 0 and 128 and their
// neighbours, and up values at both ends; the row ends at a page.
TEST(FusionKernels, FusedBlendReconstructEqualsTheSeparatePasses) {
    // A detail is the difference of two bytes, so -255 and 255 are its true ends. The four nested
    // loops give 11 * 11 * 6 * 6 = 4356 entries, enough to pass through full vector lanes as well
    // as any tail.
    const int16_t details[] = {-255, -254, -129, -128, -1, 0, 1, 127, 128, 254, 255};
    const uint8_t weightValues[] = {0, 1, 63, 64, 127, 128};
    const uint8_t upValues[] = {0, 1, 127, 128, 254, 255};
    std::vector<int16_t> amb, flash;
    std::vector<uint8_t> w, up;
    for (int16_t a : details)
        for (int16_t f : details)
            for (uint8_t wv : weightValues)
                for (uint8_t u : upValues) {
                    amb.push_back(a);
                    flash.push_back(f);
                    w.push_back(wv);
                    up.push_back(u);
                }
    const int n = static_cast<int>(w.size());
    // VU: pair p takes weight w[p] for both its lanes; its U lane swaps the two details and
    // takes the up value of the next entry, so the VU rows hold 2 n entries.
    std::vector<int16_t> ambVU(2 * n), flashVU(2 * n);
    std::vector<uint8_t> upVU(2 * n);
    for (int i = 0; i < n; ++i) {
        ambVU[2 * i] = amb[i];
        flashVU[2 * i] = flash[i];
        ambVU[2 * i + 1] = flash[i];
        flashVU[2 * i + 1] = amb[i];
        upVU[2 * i] = up[i];
        // The wrap by n gives the last pair the first up value instead of reading past the vector.
        upVU[2 * i + 1] = up[(i + 1) % n];
    }
    std::vector<int16_t> detail(2 * n);
    std::vector<uint8_t> separate(2 * n);
    // The buffer is sized for the VU row of 2n bytes. The single-channel rows are written at
    // data() + n so that their n bytes also finish at the end of the buffer, where an overrun
    // faults.
    PageEndBuffer fused(static_cast<size_t>(2 * n));

    // The separate passes form the reference: the blend writes details, and the reconstruction
    // adds them to the up values and clamps. The joined kernel must match byte for byte, which
    // holds only if it rounds the detail before adding it.
    blendLaplacianRowScalar(amb.data(), flash.data(), w.data(), 0, n, detail.data());
    reconstructRowScalar(up.data(), detail.data(), 0, n, separate.data());
    blendReconstructRowScalar(up.data(), amb.data(), flash.data(), w.data(), 0, n,
                              fused.data() + n);
    EXPECT_EQ(std::memcmp(fused.data() + n, separate.data(), n), 0);
    // The extremes are reached: both clamps and the details' whole range.
    EXPECT_EQ(*std::min_element(detail.begin(), detail.begin() + n), -255);
    // Two details of 255 give (255 * 128 + 64) >> 7 = 255, and two of -255 give -32576 >> 7 =
    // -255, at any weight. These checks guard the input lists: if someone trims them, the test
    // fails instead of quietly covering less.
    EXPECT_EQ(*std::max_element(detail.begin(), detail.begin() + n), 255);
    EXPECT_NE(std::find(separate.begin(), separate.begin() + n, 0), separate.begin() + n);
    EXPECT_NE(std::find(separate.begin(), separate.begin() + n, 255), separate.begin() + n);

    // The gains sit at both ends of the byte, at unity (128), just below it, and at the 141 used
    // for 1.1.
    for (uint8_t gain : {uint8_t(0), uint8_t(127), uint8_t(128), uint8_t(141), uint8_t(255)}) {
        std::vector<uint8_t> gained(n);
        // The gain acts on the clamped byte, so the joined form must clamp before it multiplies.
        // With up and detail both 255 and gain 127, the clamped way gives (255 * 127 + 64) >> 7 =
        // 253, while multiplying the raw sum 510 would end at 255.
        applyGainRowScalar(separate.data(), 0, n, gain, gained.data());
        blendReconstructGainRowScalar(up.data(), amb.data(), flash.data(), w.data(), 0, n, gain,
                                      fused.data() + n);
        EXPECT_EQ(std::memcmp(fused.data() + n, gained.data(), n), 0) << int(gain);
    }

    blendLaplacianRowVUScalar(ambVU.data(), flashVU.data(), w.data(), 0, n, detail.data());
    // The blend above counts n pairs, while the reconstruction has no notion of channels and so
    // takes 2n entries.
    reconstructRowScalar(upVU.data(), detail.data(), 0, 2 * n, separate.data());
    blendReconstructRowVUScalar(upVU.data(), ambVU.data(), flashVU.data(), w.data(), 0, n,
                                fused.data());
    EXPECT_EQ(std::memcmp(fused.data(), separate.data(), 2 * n), 0);
}

TEST(FusionKernels, StridedMapsAreReadAtTheirSamplesAlone) {
    // The maps of a weight level read from the plane it samples: each map row holds the
    // (count - 1) step + 1 bytes up to its last sample and ends at a page, so a load past that
    // sample faults. Only the samples may reach a weight: the strided form must agree with the
    // dense form on the samples alone. (The fused rows' strided vector bodies are checked
    // against it in fusion_rows_test.)
    struct Steps {
        int agreement, region;
    };
    // Equal steps, unequal steps in both orders, and a step of 256 that puts the samples far
    // apart. The {1, 1} pair makes both calls do the same dense work and serves as the base case.
    const Steps kSteps[] = {{2, 2}, {4, 4}, {8, 8}, {3, 3}, {16, 16}, {256, 256},
                            {1, 2}, {2, 1}, {4, 2}, {1, 8}, {8, 4},   {1, 1}};
    for (const Steps& st : kSteps) {
        for (int count : test::laneWidths()) {
            SCOPED_TRACE(testing::Message()
                         << "steps " << st.agreement << "/" << st.region << " count " << count);
            const uint64_t seed = 300 + count;
            // A count of 5 at step 4 spans 4 * 4 + 1 = 17 bytes. Zero needs its own branch,
            // because (0 - 1) * 4 + 1 = -3 would turn into a huge size when cast to size_t.
            auto bytesOf = [count](int step) { return count == 0 ? 0 : (count - 1) * step + 1; };
            RandomRow<uint8_t> t(count, 0, 128, seed);
            RandomRow<uint8_t> a(bytesOf(st.agreement), 0, 255, seed + 1);
            RandomRow<uint8_t> x(bytesOf(st.region), 0, 255, seed + 2);
            // One spare entry keeps data() a usable pointer at count 0. The comparison below
            // covers count bytes, so the spare one is not looked at.
            std::vector<uint8_t> aDense(count + 1), xDense(count + 1);
            for (int i = 0; i < count; ++i) {
                // The samples are gathered by plain indexing, which makes the dense call
                // independent of the kernel's own stepping. The bytes between samples are random,
                // so reading one of them would almost surely change some weight.
                aDense[i] = a.data()[i * st.agreement];
                xDense[i] = x.data()[i * st.region];
            }
            std::vector<uint8_t> ref(count + 1), dense(count + 1);
            modulateWeightsScalar(t.data(), a.data(), st.agreement, x.data(), st.region, 0, count,
                                  ref.data());
            modulateWeightsScalar(t.data(), aDense.data(), 1, xDense.data(), 1, 0, count,
                                  dense.data());
            ASSERT_EQ(std::memcmp(ref.data(), dense.data(), count), 0);
        }
    }
}

// Random tables (every entry its own value, so a wrong index shows) looked up from rows of
// random bytes, half of them drawn from the extremes: VU pairs of (0, 0) give the largest
// saturation, 256, and the largest chroma index, 256 * 257 + 256. The rows end at a page.
TEST(FusionKernels, WeightLookupsReadTheirTableEntries) {
    // The values run over the whole byte range, not the 0 to 128 of real weights, because here
    // they are looked up and not blended.
    RandomRow<uint8_t> lumaTable(kLumaTableSide * kLumaTableSide, 0, 255, 7);
    RandomRow<uint8_t> chromaTable(kChromaTableSide * kChromaTableSide, 0, 255, 8);
    const uint8_t extremes[] = {0, 1, 127, 128, 129, 254, 255};
    for (int count : test::laneWidths()) {
        // The helper fills a row with random bytes and then overwrites about half of them with
        // extremes. It returns a pointer, so the row and its page-end buffer stay where they were
        // made.
        auto bytes = [&](int n, uint64_t seed) {
            auto row = std::make_unique<RandomRow<uint8_t>>(n, 0, 255, seed);
            cv::RNG rng(seed);
            for (int i = 0; i < n; ++i)
                if (rng.uniform(0, 2) == 0) row->data()[i] = extremes[rng.uniform(0, 7)];
            return row;
        };
        const auto ambY = bytes(count, 300 + count), flashY = bytes(count, 400 + count);
        const auto ambVU = bytes(2 * count, 500 + count), flashVU = bytes(2 * count, 600 + count);
        std::vector<uint8_t> ref(count + 1);
        lumaWeightRowScalar(ambY->data(), flashY->data(), lumaTable.data(), 0, count, ref.data());
        // The table is stored row by row, with the ambient byte choosing the row and the flash
        // byte the column. The index is recomputed here from the inputs rather than through
        // lumaWeight.
        for (int x = 0; x < count; ++x)
            ASSERT_EQ(ref[x], lumaTable.data()[ambY->data()[x] * kLumaTableSide + flashY->data()[x]])
                << x;
        chromaWeightRowScalar(ambVU->data(), flashVU->data(), chromaTable.data(), 0, count,
                              ref.data());
        for (int x = 0; x < count; ++x) {
            const uint8_t* a = ambVU->data() + 2 * x;
            const uint8_t* f = flashVU->data() + 2 * x;
            // Both lanes add their distance from 128. A pair (0, 0) gives 256 while (255, 255)
            // gives 254, so the table side must be 257 and not 256.
            const int satA = std::abs(a[0] - 128) + std::abs(a[1] - 128);
            const int satF = std::abs(f[0] - 128) + std::abs(f[1] - 128);
            ASSERT_EQ(ref[x], chromaTable.data()[satA * kChromaTableSide + satF]) << x;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The whole chain against a full-plane computation of the same arithmetic.

// Full-plane 2x expansion with the written border rules (coarse extents of at least 2).
cv::Mat refExpand(const cv::Mat& coarse, int fineRows, int fineCols) {
    const int ch = coarse.channels();
    const int rc = coarse.rows, wc = coarse.cols;
    // The entry before the first is mirrored to entry 1, which is why the coarse extent must be at
    // least 2. With one entry this would read outside the plane.
    auto prevOf = [](int k) { return k == 0 ? 1 : k - 1; };
    // Past the end, an even fine extent repeats the last entry and an odd one mirrors to the entry
    // before it. For 4 coarse entries, k = 3 gives 3 when the fine extent is 8 and 2 when it is 7.
    auto nextOf = [](int k, int coarseN, int fineN) {
        return k < coarseN - 1 ? k + 1 : (fineN % 2 == 0 ? k : k - 1);
    };
    // The vertical pass is kept unrounded in int, with sums up to 8 * 255 = 2040. Rounding here
    // and again after the horizontal pass would give different bytes.
    cv::Mat vert(fineRows, wc, CV_32SC(ch));
    for (int y = 0; y < fineRows; ++y) {
        const int u = y / 2;
        const uint8_t* a = coarse.ptr<uint8_t>(prevOf(u));
        const uint8_t* c = coarse.ptr<uint8_t>(u);
        const uint8_t* b = coarse.ptr<uint8_t>(nextOf(u, rc, fineRows));
        int* v = vert.ptr<int>(y);
        // Even rows sit on a coarse row and weigh 1, 6, 1; odd rows lie between two and weigh 4,
        // 4. Both add up to 8, so the horizontal pass can treat all rows alike.
        for (int x = 0; x < wc * ch; ++x) v[x] = y % 2 == 0 ? a[x] + 6 * c[x] + b[x] : 4 * (c[x] + b[x]);
    }
    cv::Mat out(fineRows, fineCols, CV_8UC(ch));
    for (int y = 0; y < fineRows; ++y) {
        const int* s = vert.ptr<int>(y);
        for (int x = 0; x < fineCols; ++x)
            for (int p = 0; p < ch; ++p) {
                const int k = x / 2;
                const int next = s[nextOf(k, wc, fineCols) * ch + p];
                // Even columns carry a total weight of 8 * 8 = 64 and odd ones 8 * 2 = 16, hence
                // the shifts by 6 and 4. Nothing is added before the shift, so fractions are
                // dropped; a flat plane of 255 still returns 255, as 2040 * 8 >> 6 and 2040 * 2 >>
                // 4 show.
                out.ptr<uint8_t>(y)[x * ch + p] = static_cast<uint8_t>(
                    x % 2 == 0 ? (s[prevOf(k) * ch + p] + 6 * s[k * ch + p] + next) >> 6
                               : (s[k * ch + p] + next) >> 4);
            }
    }
    return out;
}

// The indices are offset: chroma level k and map level k both have the size of luma level k + 1.
// With n luma levels there are n - 1 of the others.
struct FusionInputs {
    Pyramid ambY, ambVU, flashY, flashVU;
    WeightPyramid agreement, region;
};

// The first two values shape the weight tables and the third is a factor on the finished luma. The
// tests fill this by position, so the order of the fields matters.
struct Tuning {
    float weightScale, ratioScale, fuseGain;
};

// Full planes, level by level: Lap = G - up(G coarser) (G at the coarsest), detail blended with
// the table weight modulated by the maps, added to the expanded coarser reconstruction.
void referenceFusion(const FusionInputs& in, const Tuning& tuning, cv::Mat& outY, cv::Mat& outVU) {
    FusionWeightTables tables;
    buildWeightTables(tuning.weightScale, tuning.ratioScale, tables);
    const int coarsest = static_cast<int>(in.ambY.size()) - 1;
    // The coarsest level has nothing below it, so it starts from a zero plane of half its size,
    // rounded up. This expands to zero and leaves the blended detail as the first reconstruction,
    // which lets one loop body serve all levels.
    cv::Mat reconY = cv::Mat::zeros((in.ambY[coarsest].rows + 1) / 2,
                                    (in.ambY[coarsest].cols + 1) / 2, CV_8UC1);
    cv::Mat reconVU = cv::Mat::zeros(reconY.size(), CV_8UC2);
    auto laplacian = [&](const Pyramid& p, int a, int rows, int cols, int ch) {
        // The difference of two bytes can be negative, so it is held in int.
        cv::Mat lap(rows, cols, CV_32SC(ch));
        // At the coarsest level nothing is subtracted, so the level's own pixel values act as its
        // detail. Adding back the expansions on the way up restores them exactly.
        cv::Mat up = a + 1 == static_cast<int>(p.size()) ? cv::Mat::zeros(rows, cols, CV_8UC(ch))
                                   : refExpand(p[a + 1], rows, cols);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols * ch; ++x)
                lap.ptr<int>(y)[x] = p[a].ptr<uint8_t>(y)[x] - up.ptr<uint8_t>(y)[x];
        return lap;
    };
    // The weight comes from a callback asked once per pixel, so both channels of a VU pixel share
    // it, as in the row kernels.
    auto fuseLevel = [&](const cv::Mat& lapA, const cv::Mat& lapF, const cv::Mat& prev,
                         auto&& weightAt) {
        const int rows = lapA.rows, cols = lapA.cols, ch = lapA.channels();
        const cv::Mat up = refExpand(prev, rows, cols);
        cv::Mat recon(rows, cols, CV_8UC(ch));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                const int w = weightAt(y, x);
                for (int p = 0; p < ch; ++p) {
                    const int i = x * ch + p;
                    const int d = (lapA.ptr<int>(y)[i] * w + lapF.ptr<int>(y)[i] * (128 - w) + 64) >> 7;
                    recon.ptr<uint8_t>(y)[i] =
                        static_cast<uint8_t>(std::clamp(up.ptr<uint8_t>(y)[i] + d, 0, 255));
                }
            }
        return recon;
    };
    auto modulated = [](int t, int a, int x) { return (t * a + (x <= 125 ? (255 - a) * 128 : 0)) >> 8; };
    // The loop must run from coarse to fine, because each level adds its detail to the expansion
    // of the reconstruction just finished.
    for (int a = coarsest; a >= 0; --a) {
        const int rows = in.ambY[a].rows, cols = in.ambY[a].cols;
        const cv::Mat lapA = laplacian(in.ambY, a, rows, cols, 1);
        const cv::Mat lapF = laplacian(in.flashY, a, rows, cols, 1);
        // The finest map has the size of luma level 1, so levels 0 and 1 both read map level 0. At
        // level 0 the coordinates are halved: pixel (5, 7) reads map entry (2, 3).
        const int mapLevel = a > 0 ? a - 1 : 0;
        const int shift = a > 0 ? 0 : 1;
        const cv::Mat newY = fuseLevel(lapA, lapF, reconY, [&](int y, int x) {
            const int t = tables.lumaWeight(in.ambY[a].at<uint8_t>(y, x), in.flashY[a].at<uint8_t>(y, x));
            return modulated(t, in.agreement[mapLevel].at(y >> shift, x >> shift),
                             in.region[mapLevel].at(y >> shift, x >> shift));
        });
        // Chroma is stored at half the luma size, so its finest level is done at a = 1 and there
        // is no chroma work at a = 0. Inside the block the level index is a - 1, while rows and
        // cols are those of luma level a.
        if (a > 0) {
            const cv::Mat lapAVU = laplacian(in.ambVU, a - 1, rows, cols, 2);
            const cv::Mat lapFVU = laplacian(in.flashVU, a - 1, rows, cols, 2);
            reconVU = fuseLevel(lapAVU, lapFVU, reconVU, [&](int y, int x) {
                const cv::Vec2b va = in.ambVU[a - 1].at<cv::Vec2b>(y, x);
                const cv::Vec2b vf = in.flashVU[a - 1].at<cv::Vec2b>(y, x);
                // The saturations come from the level's own VU pixels, not from the Laplacians,
                // and so stay within 0 to 256 as the table index requires.
                const int satA = std::abs(va[0] - 128) + std::abs(va[1] - 128);
                const int satF = std::abs(vf[0] - 128) + std::abs(vf[1] - 128);
                return modulated(tables.chromaWeight(satA, satF), in.agreement[a - 1].at(y, x),
                                 in.region[a - 1].at(y, x));
            });
        }
        reconY = newY;
    }
    // The gain touches luma alone, and just once, after the finest level has been clamped to
    // bytes. Applied earlier, it would be carried through the expansions and round differently.
    const int q = gainQ7(tuning.fuseGain);
    outY.create(reconY.size(), CV_8UC1);
    for (int y = 0; y < reconY.rows; ++y)
        for (int x = 0; x < reconY.cols; ++x)
            outY.at<uint8_t>(y, x) =
                static_cast<uint8_t>(std::min(255, (reconY.at<uint8_t>(y, x) * q + 64) >> 7));
    outVU = reconVU;
}

// The level count of the pipeline for a smaller side s.
int levelCount(int s) {
    if (s <= 16) return 2;
    // This finds the smallest n from 3 up with 2^(n + 2) >= s, which leaves the smaller side of
    // the coarsest level at 8 or less. For s = 91 the steps are 32, 64 and 128, so n = 5, and the
    // sides run 91, 46, 23, 12, 6.
    int n = 3;
    while ((1 << (n + 2)) < s) ++n;
    return n;
}

// Pyramids of two frames (random, or the same frame twice) and of two maps at the size of luma
// level 1, the coarsest agreement level set to 255 as the pipeline does.
FusionInputs makeInputs(int rows, int cols, bool identical, const cv::Mat& agreementMap,
                        const cv::Mat& regionMap, int n, uint64_t seed = 1) {
    const cv::Mat ambY = randomPlane(rows, cols, CV_8UC1, seed);
    const cv::Mat ambVU = randomPlane((rows + 1) / 2, (cols + 1) / 2, CV_8UC2, seed + 1);
    // With identical set, the flash planes are further headers on the ambient pixels, not copies.
    // The flash seeds differ from the ambient ones, so otherwise the two frames are unrelated.
    cv::Mat flashY = identical ? ambY : randomPlane(rows, cols, CV_8UC1, seed + 2);
    cv::Mat flashVU = identical ? ambVU : randomPlane(ambVU.rows, ambVU.cols, CV_8UC2, seed + 3);
    FusionInputs in;
    buildImagePyramids(ambY, ambVU, flashY, flashVU, in.ambY, in.ambVU, in.flashY, in.flashVU, n);
    // The maps get one level fewer than luma, because they start at the size of luma level 1.
    buildWeightPyramid(agreementMap, in.agreement, n - 1);
    buildWeightPyramid(regionMap, in.region, n - 1);
    return in;
}

// A value of 0 or more gives a constant map and leaves the seed unused; a negative one asks for
// random bytes. The size is rounded up to match the chroma plane of an odd frame.
cv::Mat halfSizeMap(int rows, int cols, int value, uint64_t seed) {
    const cv::Size size((cols + 1) / 2, (rows + 1) / 2);
    return value >= 0 ? cv::Mat(size, CV_8UC1, cv::Scalar(value))
                      : randomPlane(size.height, size.width, CV_8UC1, seed);
}

struct Outputs {
    cv::Mat y, vu;
};

// Runs the chain into output planes prefilled with a marker, inside larger buffers, so that the
// views are not continuous and every pixel must be written.
Outputs fuse(const FusionInputs& in, const Tuning& tuning) {
    const cv::Size ySize = in.ambY[0].size(), vuSize = in.ambVU[0].size();
    // With the view placed at (1, 1) there is one spare row above and below, one spare column on
    // the left and two on the right. The row stride thus differs from the width, and code that
    // assumes continuous rows writes into the border.
    cv::Mat yBuffer(ySize.height + 2, ySize.width + 3, CV_8UC1, cv::Scalar(0xA5));
    cv::Mat vuBuffer(vuSize.height + 2, vuSize.width + 3, CV_8UC2, cv::Scalar(0xA5, 0x5A));
    Outputs out{yBuffer(cv::Rect(cv::Point(1, 1), ySize)), vuBuffer(cv::Rect(cv::Point(1, 1), vuSize))};
    // The address is noted before the call. If the fusion reallocated its output, the caller's
    // larger buffer would stay unwritten and this pointer would no longer match.
    const uint8_t* yData = out.y.data;
    EXPECT_TRUE(fuseLaplacianPyramids(in.ambY, in.ambVU, in.flashY, in.flashVU, in.agreement,
                                      in.region, out.y, out.vu, tuning.weightScale,
                                      tuning.ratioScale, tuning.fuseGain));
    EXPECT_EQ(out.y.data, yData);  // written in place
    // The frame of the buffers stays untouched.
    EXPECT_EQ(yBuffer.at<uint8_t>(0, 0), 0xA5);
    EXPECT_EQ(yBuffer.at<uint8_t>(ySize.height + 1, ySize.width + 2), 0xA5);
    EXPECT_EQ(vuBuffer.at<cv::Vec2b>(vuSize.height + 1, vuSize.width + 2), cv::Vec2b(0xA5, 0x5A));
    // The returned views share ownership of their buffers through the reference count of cv::Mat,
    // so the pixels outlive the two local buffers.
    return out;
}

// By levelCount the sizes listed below take 6, 5, 5, 3 and 2 levels in turn.
struct ChainCase {
    int rows, cols;
};
// Odd and even sizes; 300 x 211 has levels of 300, 150 and 75 rows (taller than the 64-row
// rings); 14 x 12 takes two levels.
const ChainCase kChainCases[] = {{300, 211}, {137, 91}, {96, 130}, {33, 18}, {14, 12}};

// When both details are the same value d, the blend gives (128 * d + 64) >> 7 = d for any weight.
// The random maps therefore must not matter, and each level adds back exactly what its expansion
// took away.
TEST(FusionChain, IdenticalPyramidsReconstructTheFlashFrame) {
    for (const ChainCase& c : kChainCases) {
        const int n = levelCount(std::min(c.rows, c.cols));
        const FusionInputs in = makeInputs(c.rows, c.cols, true, halfSizeMap(c.rows, c.cols, -1, 5),
                                           halfSizeMap(c.rows, c.cols, -1, 6), n);
        const Outputs unity = fuse(in, {1.0f, 1.0f, 1.0f});
        EXPECT_TRUE(sameBytes(unity.y, in.flashY[0])) << c.rows << "x" << c.cols;
        EXPECT_TRUE(sameBytes(unity.vu, in.flashVU[0])) << c.rows << "x" << c.cols;

        // With the gain set, luma must equal the flash frame multiplied once by 141 / 128 with
        // rounding and saturation. Chroma must stay unscaled.
        const Outputs gained = fuse(in, {1.0f, 1.0f, 1.1f});
        cv::Mat expected(in.flashY[0].size(), CV_8UC1);
        for (int y = 0; y < expected.rows; ++y)
            for (int x = 0; x < expected.cols; ++x)
                expected.at<uint8_t>(y, x) = static_cast<uint8_t>(
                    std::min(255, (in.flashY[0].at<uint8_t>(y, x) * 141 + 64) >> 7));
        EXPECT_TRUE(sameBytes(gained.y, expected)) << c.rows << "x" << c.cols;
        EXPECT_TRUE(sameBytes(gained.vu, in.flashVU[0]));
    }
}

TEST(FusionChain, GainOnFlatFrames) {
    struct Case {
        int value, expected;
    };
    // Flat planes have zero detail above the coarsest level, so the expected values are those of
    // the gain alone: (200 * 141 + 64) >> 7 = 220. The value 255 saturates and 0 stays 0.
    for (const Case& c : {Case{200, 220}, Case{100, 110}, Case{255, 255}, Case{0, 0}}) {
        const cv::Mat y(40, 50, CV_8UC1, cv::Scalar(c.value));
        const cv::Mat vu(20, 25, CV_8UC2, cv::Scalar(100, 150));
        FusionInputs in;
        buildImagePyramids(y, vu, y, vu, in.ambY, in.ambVU, in.flashY, in.flashVU, 4);
        buildWeightPyramid(cv::Mat(20, 25, CV_8UC1, cv::Scalar(255)), in.agreement, 3);
        buildWeightPyramid(cv::Mat(20, 25, CV_8UC1, cv::Scalar(128)), in.region, 3);
        const Outputs out = fuse(in, {1.0f, 1.0f, 1.1f});
        EXPECT_TRUE(sameBytes(out.y, cv::Mat(y.size(), CV_8UC1, cv::Scalar(c.expected)))) << c.value;
        EXPECT_TRUE(sameBytes(out.vu, vu));
    }
}

TEST(FusionChain, MatchesFullPlaneReference) {
    // The second tuning moves the two scales in opposite directions, so swapping them on the way
    // to the tables would change the output. It also has unity gain, which leaves the
    // reconstruction bare.
    const Tuning tunings[] = {{1.0f, 1.0f, 1.1f}, {3.0f, 0.3f, 1.0f}};
    for (const ChainCase& c : kChainCases) {
        const int n = levelCount(std::min(c.rows, c.cols));
        FusionInputs in = makeInputs(c.rows, c.cols, false, halfSizeMap(c.rows, c.cols, -1, 7),
                                     halfSizeMap(c.rows, c.cols, -1, 8), n, 11);
        // The test overwrites the coarsest agreement level itself; makeInputs leaves it as the
        // pyramid built it. It must happen before both runs, because the reference and the chain
        // read the same maps.
        fillWeightLevel(in.agreement.back(), 255);
        for (const Tuning& t : tunings) {
            cv::Mat refY, refVU;
            referenceFusion(in, t, refY, refVU);
            const Outputs out = fuse(in, t);
            EXPECT_TRUE(sameBytes(out.y, refY)) << c.rows << "x" << c.cols << " n " << n;
            EXPECT_TRUE(sameBytes(out.vu, refVU)) << c.rows << "x" << c.cols << " n " << n;
        }
    }
}

// The region value enters through the term (255 - a) * 128, which is 0 at agreement 255. Region 0,
// on the ambient side of the threshold, and region 128, on the other, must therefore give the same
// bytes. Both inputs use seed 21, so their frames are equal.
TEST(FusionChain, FullAgreementIgnoresTheRegionMap) {
    const int rows = 150, cols = 97, n = levelCount(97);
    const cv::Mat agree = halfSizeMap(rows, cols, 255, 0);
    const FusionInputs withRegions =
        makeInputs(rows, cols, false, agree, halfSizeMap(rows, cols, 0, 0), n, 21);
    const FusionInputs neutral =
        makeInputs(rows, cols, false, agree, halfSizeMap(rows, cols, 128, 0), n, 21);
    const Tuning t{1.0f, 1.0f, 1.0f};
    const Outputs a = fuse(withRegions, t), b = fuse(neutral, t);
    EXPECT_TRUE(sameBytes(a.y, b.y));
    EXPECT_TRUE(sameBytes(a.vu, b.vu));
}

TEST(FusionChain, DisagreementInAmbientRegionKeepsAmbientDetail) {
    // Zero agreement and region 0 at every level (the coarsest too): the ambient share is
    // 127/128 everywhere, so the output follows the ambient frame, not the flash frame.
    const int rows = 120, cols = 90, n = levelCount(90);
    FusionInputs in = makeInputs(rows, cols, false, halfSizeMap(rows, cols, 0, 0),
                                 halfSizeMap(rows, cols, 0, 0), n, 31);
    const Tuning t{1.0f, 1.0f, 1.0f};
    const Outputs out = fuse(in, t);
    cv::Mat refY, refVU;
    referenceFusion(in, t, refY, refVU);
    EXPECT_TRUE(sameBytes(out.y, refY));
    // The L1 norm divided by the pixel count is the mean absolute difference per pixel. For VU the
    // norm sums both channels while total() counts pixels, hence the extra factor of 2 further
    // down.
    const double toAmbient = cv::norm(out.y, in.ambY[0], cv::NORM_L1) / out.y.total();
    const double toFlash = cv::norm(out.y, in.flashY[0], cv::NORM_L1) / out.y.total();
    EXPECT_LT(toAmbient, 3.0);
    EXPECT_GT(toFlash, 40.0);
    const double vuToAmbient = cv::norm(out.vu, in.ambVU[0], cv::NORM_L1) / (2.0 * out.vu.total());
    EXPECT_LT(vuToAmbient, 3.0);

    // With the region map neutral the same disagreement takes the flash detail (weight 0).
    FusionInputs flashSide = makeInputs(rows, cols, false, halfSizeMap(rows, cols, 0, 0),
                                        halfSizeMap(rows, cols, 200, 0), n, 31);
    // With weight 0 the blend is (128 * flash + 64) >> 7, the flash detail itself, so at unity
    // gain the result must be exact and not merely close. The seed is the same as above, so just
    // the region map has changed.
    const Outputs flashOut = fuse(flashSide, t);
    EXPECT_TRUE(sameBytes(flashOut.y, flashSide.flashY[0]));
    EXPECT_TRUE(sameBytes(flashOut.vu, flashSide.flashVU[0]));
}

// With two luma levels there is a single chroma level, which is the first one fused and the output
// at once. The one map level serves both luma levels, read directly at level 1 and doubled at
// level 0.
TEST(FusionChain, TwoLevelsWriteTheVUOutputAtLevelOne) {
    const int rows = 16, cols = 10;
    FusionInputs in = makeInputs(rows, cols, false, halfSizeMap(rows, cols, -1, 41),
                                 halfSizeMap(rows, cols, -1, 42), 2, 43);
    ASSERT_EQ(in.ambY.size(), 2u);
    ASSERT_EQ(in.ambVU.size(), 1u);
    const Tuning t{1.0f, 1.0f, 1.1f};
    cv::Mat refY, refVU;
    referenceFusion(in, t, refY, refVU);
    const Outputs out = fuse(in, t);
    EXPECT_TRUE(sameBytes(out.y, refY));
    EXPECT_TRUE(sameBytes(out.vu, refVU));
}

// ---------------------------------------------------------------------------------------------
// Concurrent calls and frames below the kernels' domain.

TEST(FusionConcurrency, DifferentTuningPerThreadGivesItsOwnResult) {
    const int rows = 180, cols = 140, n = levelCount(140);
    FusionInputs in = makeInputs(rows, cols, false, halfSizeMap(rows, cols, -1, 51),
                                 halfSizeMap(rows, cols, -1, 52), n, 53);
    fillWeightLevel(in.agreement.back(), 255);
    const Tuning tunings[2] = {{1.0f, 1.0f, 1.1f}, {6.0f, 0.1f, 1.0f}};
    Outputs sequential[2] = {fuse(in, tunings[0]), fuse(in, tunings[1])};
    // The two tunings must give different planes in luma and in chroma. If they did not, a thread
    // picking up the other's tables or gain would go unnoticed.
    ASSERT_FALSE(sameBytes(sequential[0].y, sequential[1].y));
    ASSERT_FALSE(sameBytes(sequential[0].vu, sequential[1].vu));

    constexpr int kRounds = 6;
    // Each thread appends to its own vector, so no lock is needed. The input pyramids are shared
    // and are just read.
    std::vector<Outputs> results[2];
    std::thread threads[2];
    for (int k = 0; k < 2; ++k)
        threads[k] = std::thread([&, k] {
            for (int r = 0; r < kRounds; ++r) {
                // New planes are made in each round. Copying a cv::Mat shares its pixels, so
                // reusing one pair would leave all stored results pointing at the last round's
                // bytes.
                Outputs o;
                o.y.create(in.ambY[0].size(), CV_8UC1);
                o.vu.create(in.ambVU[0].size(), CV_8UC2);
                EXPECT_TRUE(fuseLaplacianPyramids(in.ambY, in.ambVU, in.flashY, in.flashVU,
                                                  in.agreement, in.region, o.y, o.vu,
                                                  tunings[k].weightScale, tunings[k].ratioScale,
                                                  tunings[k].fuseGain));
                results[k].push_back(o);
            }
        });
    // Joining comes before the comparison, since the result vectors may not be read while a thread
    // still appends to them.
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 2; ++k)
        for (const Outputs& o : results[k]) {
            EXPECT_TRUE(sameBytes(o.y, sequential[k].y)) << "tuning " << k;
            EXPECT_TRUE(sameBytes(o.vu, sequential[k].vu)) << "tuning " << k;
        }
}

TEST(FusionDomain, FusableSizes) {
    struct Case {
        int rows, cols;
        bool fusable;
    };
    // Both sides must exceed 16: one side of 16 fails however long the other is, in either order,
    // and 17 x 17 is the smallest square that passes.
    for (const Case& c : {Case{16, 100, false}, Case{100, 16, false}, Case{17, 17, true},
                          Case{752, 1000, true}, Case{0, 0, false}, Case{2, 2, false}})
        EXPECT_EQ(isFusableSize(c.rows, c.cols), c.fusable) << c.rows << "x" << c.cols;
}

TEST(FusionDomain, TinyFramesStayInsideTheirPlanes) {
    // Below the kernels' domain every level is still expanded and filtered with taps that stay
    // inside; planes end at a page so a read past them faults. Identical frames still reconstruct
    // exactly, and different ones give every output pixel a value.
    struct Case {
        int rows, cols;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{2, 6}, Case{6, 2}, Case{4, 4}, Case{3, 8},
                          Case{16, 9}}) {
        const int vuRows = (c.rows + 1) / 2, vuCols = (c.cols + 1) / 2;
        // The sizes are exact, with no padding. The cv::Mat headers below merely point into these
        // buffers and do not own them, so the buffers must live until the last comparison.
        PageEndBuffer yBuf(static_cast<size_t>(c.rows) * c.cols);
        PageEndBuffer vuBuf(static_cast<size_t>(vuRows) * vuCols * 2);
        cv::Mat y(c.rows, c.cols, CV_8UC1, yBuf.data());
        cv::Mat vu(vuRows, vuCols, CV_8UC2, vuBuf.data());
        // The destination already has the right size and type, so copyTo writes into the page-end
        // memory instead of allocating a new plane.
        randomPlane(c.rows, c.cols, CV_8UC1, 61).copyTo(y);
        randomPlane(vuRows, vuCols, CV_8UC2, 62).copyTo(vu);
        PageEndBuffer mapBuf(static_cast<size_t>(vuRows) * vuCols);
        cv::Mat map(vuRows, vuCols, CV_8UC1, mapBuf.data());
        map.setTo(cv::Scalar(255));
        FusionInputs in;
        buildImagePyramids(y, vu, y, vu, in.ambY, in.ambVU, in.flashY, in.flashVU, 2);
        buildWeightPyramid(map, in.agreement, 1);
        buildWeightPyramid(map, in.region, 1);
        const Outputs out = fuse(in, {1.0f, 1.0f, 1.0f});
        // The result is compared with the input frame and not with referenceFusion, whose
        // expansion needs at least 2 coarse entries each way; a 2 x 2 frame already has a 1 x 1
        // level.
        EXPECT_TRUE(sameBytes(out.y, y)) << c.rows << "x" << c.cols;
        EXPECT_TRUE(sameBytes(out.vu, vu)) << c.rows << "x" << c.cols;
    }
}

TEST(FusionDomain, MoreLevelsThanTheFrameHasStillReconstruct) {
    // Eight levels of a 20 x 30 frame end in 1 x 1 levels, expanded and filtered within themselves.
    const int rows = 20, cols = 30;
    const FusionInputs in = makeInputs(rows, cols, true, halfSizeMap(rows, cols, -1, 71),
                                       halfSizeMap(rows, cols, -1, 72), 8, 73);
    // Halving and rounding up gives 20 x 30, 10 x 15, 5 x 8, 3 x 4, 2 x 2 and then 1 x 1 three
    // times. The check makes sure that the single-pixel levels are really met.
    ASSERT_EQ(in.ambY.back().size(), cv::Size(1, 1));
    const Outputs out = fuse(in, {1.0f, 1.0f, 1.0f});
    EXPECT_TRUE(sameBytes(out.y, in.flashY[0]));
    EXPECT_TRUE(sameBytes(out.vu, in.flashVU[0]));
}

TEST(FusionDomain, InconsistentPyramidsAreRefusedWithoutWriting) {
    // A side of 36 gives 4 luma levels and so 3 map levels, which the edits to region[1] and
    // region[2] below depend on.
    const int rows = 40, cols = 36, n = levelCount(36);
    const FusionInputs good = makeInputs(rows, cols, false, halfSizeMap(rows, cols, -1, 81),
                                         halfSizeMap(rows, cols, -1, 82), n, 83);
    cv::Mat outY(rows, cols, CV_8UC1, cv::Scalar(7));
    cv::Mat outVU(good.ambVU[0].size(), CV_8UC2, cv::Scalar(7, 7));
    // A refusal counts only if the call returns false and both planes still hold 7 everywhere. The
    // check looks at the full outer planes, not at the headers passed in, so a write through a
    // cropped view is seen too.
    auto refused = [&](const FusionInputs& in, cv::Mat y, cv::Mat vu) {
        const bool fused = fuseLaplacianPyramids(in.ambY, in.ambVU, in.flashY, in.flashVU,
                                                 in.agreement, in.region, y, vu, 1.0f, 1.0f, 1.1f);
        // Comparing a two-channel plane gives a two-channel mask, and countNonZero accepts one
        // channel, hence the reshape.
        return !fused && cv::countNonZero(outY != 7) == 0 &&
               cv::countNonZero(cv::Mat(outVU != cv::Scalar(7, 7)).reshape(1)) == 0;
    };
    // Assigning good copies the level lists but shares the pixels. The edits below replace
    // headers, sizes and steps and do not write pixels, so good stays intact and each case starts
    // with a single defect.
    FusionInputs in = good;
    in.region.pop_back();  // one weight level short
    EXPECT_TRUE(refused(in, outY, outVU));
    in = good;
    in.agreement[1].size.height -= 1;
    EXPECT_TRUE(refused(in, outY, outVU));
    in = good;
    in.region[1].plane = in.region[1].plane.rowRange(0, in.region[1].plane.rows - 2);
    EXPECT_TRUE(refused(in, outY, outVU));  // the plane lacks the level's last sampled row
    in = good;
    in.region[2].plane = in.region[2].plane.colRange(0, in.region[2].plane.cols - 3);
    EXPECT_TRUE(refused(in, outY, outVU));  // ... its last sampled column
    in = good;
    in.agreement[0].plane = cv::Mat(2 * rows, 2 * cols, CV_8UC1, cv::Scalar(255));
    in.agreement[0].step = 2;  // the samples fit, but level 0 is read densely
    // This makes sure that the larger plane passes its own bounds check, so the refusal that
    // follows must come from the step.
    ASSERT_TRUE(in.agreement[0].fits());
    EXPECT_TRUE(refused(in, outY, outVU));
    in = good;
    // Size and step are right here, and the channel count is the one thing that differs.
    in.agreement[0].plane = cv::Mat(in.agreement[0].size, CV_8UC2);
    EXPECT_TRUE(refused(in, outY, outVU));
    in = good;
    in.flashVU[0] = in.flashVU[0].colRange(0, in.flashVU[0].cols - 1);
    EXPECT_TRUE(refused(in, outY, outVU));
    EXPECT_TRUE(refused(good, outY.rowRange(0, rows - 1), outVU));  // output one row short
    FusionInputs single;
    // One luma level alone, with no chroma and no maps, is too short a pyramid to fuse.
    single.ambY = {good.ambY[0]};
    single.flashY = {good.flashY[0]};
    EXPECT_TRUE(refused(single, outY, outVU));
    // The unedited inputs must pass the check. Otherwise the refusals above could all stem from a
    // flaw in the base case and not from the edits.
    EXPECT_TRUE(fusionInputsValid(good.ambY, good.ambVU, good.flashY, good.flashVU, good.agreement,
                                  good.region, outY, outVU));
}

}  // namespace
}  // namespace duolux
