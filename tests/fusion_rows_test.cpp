// The fused rows of the Laplacian fusion (details, weights, blend, reconstruction and gain in one
// pass): their vector bodies against their plain forms, and the plain forms against the
// separate steps they join.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fusion/fuse_kernels.h"
#include "fusion/fuse_row_kernels.h"
#include "fusion/fuse_tables.h"
#include "fusion/laplacian_kernels.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;

// Random values lo ... hi in a buffer that ends at a page, so a read or write past the last
// entry faults. Bytes can be drawn half from extremes: (V, U) pairs of (0, 0) give the largest
// saturation, 256, and so the largest chroma index.
template <typename T>
struct PageEndRow {
    PageEndRow(int count, int lo, int hi, uint64_t seed, bool extremes = false)
        : buffer(static_cast<size_t>(count) * sizeof(T)) {
        static const int kExtremes[] = {0, 1, 127, 128, 129, 254, 255};
        cv::RNG rng(seed);
        for (int i = 0; i < count; ++i) {
            int v = rng.uniform(lo, hi + 1);
            if (extremes && rng.uniform(0, 2) == 0) v = std::clamp(kExtremes[rng.uniform(0, 7)], lo, hi);
            data()[i] = static_cast<T>(v);
        }
    }
    T* data() { return reinterpret_cast<T*>(buffer.data()); }
    PageEndBuffer buffer;
};

// Vertical sums of bytes (upsampleRows) reach 8 * 255.
constexpr int kMaxSum = 2040;

// The rows of one fused row of `width` entries of `channels` channels, and maps read at the
// given steps, whose last sample is the last byte of their buffers.
struct RowCase {
    RowCase(int width, int channels, int agreementStep, int regionStep, uint64_t seed)
        : coarse((width + 1) / 2),
          reconSums(coarse * channels, 0, kMaxSum, seed),
          ambientSums(coarse * channels, 0, kMaxSum, seed + 1),
          flashSums(coarse * channels, 0, kMaxSum, seed + 2),
          ambient(width * channels, 0, 255, seed + 3, true),
          flash(width * channels, 0, 255, seed + 4, true),
          agreement(samples(width, agreementStep), 0, 255, seed + 5),
          region(samples(width, regionStep), 100, 150, seed + 6),
          halfAgreement(coarse, 0, 255, seed + 7),
          halfRegion(coarse, 100, 150, seed + 8) {}

    static int samples(int count, int step) { return count == 0 ? 0 : (count - 1) * step + 1; }
    FuseRowSources sources() {
        return {reconSums.data(), ambientSums.data(), flashSums.data(), ambient.data(),
                flash.data()};
    }

    int coarse;
    PageEndRow<uint16_t> reconSums, ambientSums, flashSums;
    PageEndRow<uint8_t> ambient, flash;
    PageEndRow<uint8_t> agreement, region;          // read at their steps
    PageEndRow<uint8_t> halfAgreement, halfRegion;  // of half the width, for the finest level
};

// Tables of random weights 0 ... 128, every entry its own value, so a wrong index shows.
struct RandomTables {
    PageEndRow<uint8_t> luma{kLumaTableSide * kLumaTableSide, 0, 128, 7};
    PageEndRow<uint8_t> chroma{kChromaTableSide * kChromaTableSide, 0, 128, 8};
};

struct Steps {
    int agreement, region;
};
// The steps of the levels (1, 2, 4 have bodies of their own), others (a sample a cache line at
// 64 on), and maps with two steps.
const Steps kSteps[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {3, 3}, {64, 64}, {1, 2}, {4, 1}, {2, 16}};

const uint8_t kGains[] = {0, 128, 141, 255};

TEST(FusionRows, VectorBodiesMatchPlainFormsAtLaneBoundaries) {
    RandomTables tables;
    for (int width : test::laneWidths()) {
        for (const Steps& st : kSteps) {
            SCOPED_TRACE(testing::Message() << "width " << width << " steps " << st.agreement
                                            << "/" << st.region);
            RowCase y(width, 1, st.agreement, st.region, 1000 + width);
            RowCase vu(width, 2, st.agreement, st.region, 2000 + width);
            PageEndBuffer out(static_cast<size_t>(2 * width));
            std::vector<uint8_t> ref(2 * width + 1);

            fuseRow(y.sources(), tables.luma.data(), y.agreement.data(), st.agreement,
                    y.region.data(), st.region, width, out.data());
            fuseRowScalar(y.sources(), tables.luma.data(), y.agreement.data(), st.agreement,
                          y.region.data(), st.region, width, 0, width, ref.data());
            ASSERT_EQ(std::memcmp(out.data(), ref.data(), width), 0) << "luma";

            fuseRowVU(vu.sources(), tables.chroma.data(), vu.agreement.data(), st.agreement,
                      vu.region.data(), st.region, width, out.data());
            fuseRowVUScalar(vu.sources(), tables.chroma.data(), vu.agreement.data(), st.agreement,
                            vu.region.data(), st.region, width, 0, width, ref.data());
            ASSERT_EQ(std::memcmp(out.data(), ref.data(), 2 * width), 0) << "VU";
        }
        RowCase y(width, 1, 1, 1, 3000 + width);
        PageEndBuffer out(static_cast<size_t>(width)), weights(static_cast<size_t>(width));
        std::vector<uint8_t> ref(width + 1), refWeights(width + 1);
        for (uint8_t gain : kGains) {
            SCOPED_TRACE(testing::Message() << "width " << width << " gain " << int(gain));
            fuseRowFinest(y.sources(), tables.luma.data(), y.halfAgreement.data(),
                          y.halfRegion.data(), width, gain, out.data(), weights.data());
            fuseRowFinestScalar(y.sources(), tables.luma.data(), y.halfAgreement.data(),
                                y.halfRegion.data(), width, 0, width, gain, ref.data(),
                                refWeights.data());
            ASSERT_EQ(std::memcmp(out.data(), ref.data(), width), 0) << "finest";
            ASSERT_EQ(std::memcmp(weights.data(), refWeights.data(), width), 0) << "weights";
            std::memset(out.data(), 0, width);
            fuseRowFinest(y.sources(), tables.luma.data(), y.halfAgreement.data(),
                          y.halfRegion.data(), width, gain, out.data(), nullptr);
            ASSERT_EQ(std::memcmp(out.data(), ref.data(), width), 0) << "finest, no weights";
        }
    }
}

// The fusion writes each fused row over the flash row it reads (the result plane holds the
// flash frame): the kernels must read every entry before they overwrite it.
TEST(FusionRows, WrittenOverTheFlashRow) {
    RandomTables tables;
    for (int width : {1, 2, 3, 17, 18, 19, 20, 33, 34, 35, 36, 37, 64, 65, 129}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        RowCase y(width, 1, 2, 2, 4000 + width), vu(width, 2, 1, 1, 5000 + width);
        RowCase finest(width, 1, 1, 1, 6000 + width);
        std::vector<uint8_t> ref(2 * width + 1);

        fuseRowScalar(y.sources(), tables.luma.data(), y.agreement.data(), 2, y.region.data(), 2,
                      width, 0, width, ref.data());
        fuseRow(y.sources(), tables.luma.data(), y.agreement.data(), 2, y.region.data(), 2, width,
                y.flash.data());
        ASSERT_EQ(std::memcmp(y.flash.data(), ref.data(), width), 0) << "luma";

        fuseRowVUScalar(vu.sources(), tables.chroma.data(), vu.agreement.data(), 1,
                        vu.region.data(), 1, width, 0, width, ref.data());
        fuseRowVU(vu.sources(), tables.chroma.data(), vu.agreement.data(), 1, vu.region.data(), 1,
                  width, vu.flash.data());
        ASSERT_EQ(std::memcmp(vu.flash.data(), ref.data(), 2 * width), 0) << "VU";

        fuseRowFinestScalar(finest.sources(), tables.luma.data(), finest.halfAgreement.data(),
                            finest.halfRegion.data(), width, 0, width, 141, ref.data(), nullptr);
        fuseRowFinest(finest.sources(), tables.luma.data(), finest.halfAgreement.data(),
                      finest.halfRegion.data(), width, 141, finest.flash.data(), nullptr);
        ASSERT_EQ(std::memcmp(finest.flash.data(), ref.data(), width), 0) << "finest";
    }
}

// The plain fused forms against the steps they join, run one after the other on whole rows:
// the expansion of the three sums, the two Laplacian rows, the table weights, their modulation,
// and the blend with the reconstruction (and the gain). Odd and even widths from 1 on, so that
// both border rules of the expansion and the one-entry coarse row are met.
TEST(FusionRows, PlainFormsEqualTheSeparateSteps) {
    RandomTables tables;
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 16, 17, 33, 34, 100, 101}) {
        for (const Steps& st : kSteps) {
            SCOPED_TRACE(testing::Message() << "width " << width << " steps " << st.agreement
                                            << "/" << st.region);
            for (int channels : {1, 2}) {
                RowCase c(width, channels, st.agreement, st.region, 7000 + width * channels);
                const int n = width * channels;
                std::vector<uint8_t> upR(n), upA(n), upF(n), t(width), w(width), ref(n), out(n);
                std::vector<int16_t> lapA(n), lapF(n);
                auto expand = [&](const uint16_t* sums, std::vector<uint8_t>& up) {
                    if (channels == 1)
                        upsampleRowHScalar(sums, width, up.data());
                    else
                        upsampleRowVUScalar(sums, width, up.data());
                };
                expand(c.reconSums.data(), upR);
                expand(c.ambientSums.data(), upA);
                expand(c.flashSums.data(), upF);
                laplacianRowScalar(c.ambient.data(), upA.data(), 0, n, lapA.data());
                laplacianRowScalar(c.flash.data(), upF.data(), 0, n, lapF.data());
                if (channels == 1)
                    lumaWeightRowScalar(c.ambient.data(), c.flash.data(), tables.luma.data(), 0,
                                        width, t.data());
                else
                    chromaWeightRowScalar(c.ambient.data(), c.flash.data(), tables.chroma.data(),
                                          0, width, t.data());
                modulateWeightsScalar(t.data(), c.agreement.data(), st.agreement, c.region.data(),
                                      st.region, 0, width, w.data());
                if (channels == 1) {
                    blendReconstructRowScalar(upR.data(), lapA.data(), lapF.data(), w.data(), 0,
                                              width, ref.data());
                    fuseRowScalar(c.sources(), tables.luma.data(), c.agreement.data(),
                                  st.agreement, c.region.data(), st.region, width, 0, width,
                                  out.data());
                } else {
                    blendReconstructRowVUScalar(upR.data(), lapA.data(), lapF.data(), w.data(), 0,
                                                width, ref.data());
                    fuseRowVUScalar(c.sources(), tables.chroma.data(), c.agreement.data(),
                                    st.agreement, c.region.data(), st.region, width, 0, width,
                                    out.data());
                }
                ASSERT_EQ(out, ref) << "channels " << channels;

                if (channels == 2 || st.agreement != 1 || st.region != 1) continue;
                modulateWeightsDoubledScalar(t.data(), c.halfAgreement.data(),
                                             c.halfRegion.data(), 0, width, w.data());
                for (uint8_t gain : kGains) {
                    std::vector<uint8_t> weights(width);
                    blendReconstructGainRowScalar(upR.data(), lapA.data(), lapF.data(), w.data(),
                                                  0, width, gain, ref.data());
                    fuseRowFinestScalar(c.sources(), tables.luma.data(), c.halfAgreement.data(),
                                        c.halfRegion.data(), width, 0, width, gain, out.data(),
                                        weights.data());
                    ASSERT_EQ(out, ref) << "finest, gain " << int(gain);
                    ASSERT_EQ(weights, w) << "finest weights";
                }
            }
        }
    }
}

}  // namespace
}  // namespace duolux
