#include "fusion/fuse_row_kernels.h"

#include <algorithm>
#include <type_traits>

#include "fusion/fuse_lanes.h"
#include "fusion/fuse_tables.h"

namespace duolux {

using namespace fuse_lanes;

void fuseRowScalar(const FuseRowSources& s, const uint8_t* lumaTable, const uint8_t* agreement,
                   int agreementStep, const uint8_t* region, int regionStep, int width, int from,
                   int to, uint8_t* recon) {
    for (int x = from; x < to; ++x) {
        const int a = s.ambient[x], f = s.flash[x];
        const int lapA = a - static_cast<int>(expandedAt(s.ambientSums, x, width, 1, 0));
        const int lapF = f - static_cast<int>(expandedAt(s.flashSums, x, width, 1, 0));
        const unsigned w = modulate(lumaTable[a * kLumaTableSide + f],
                                    agreement[size_t(x) * size_t(agreementStep)],
                                    region[size_t(x) * size_t(regionStep)]);
        recon[x] = reconstruct(static_cast<int>(expandedAt(s.reconSums, x, width, 1, 0)),
                               blend(lapA, lapF, static_cast<int>(w)));
    }
}

void fuseRowVUScalar(const FuseRowSources& s, const uint8_t* chromaTable,
                     const uint8_t* agreement, int agreementStep, const uint8_t* region,
                     int regionStep, int widthPairs, int from, int toPair, uint8_t* recon) {
    for (int x = from; x < toPair; ++x) {
        const uint8_t a[2] = {s.ambient[2 * x], s.ambient[2 * x + 1]};
        const uint8_t f[2] = {s.flash[2 * x], s.flash[2 * x + 1]};
        const unsigned w = modulate(chromaTable[saturation(a) * kChromaTableSide + saturation(f)],
                                    agreement[size_t(x) * size_t(agreementStep)],
                                    region[size_t(x) * size_t(regionStep)]);
        for (int ch = 0; ch < 2; ++ch) {
            const int lapA = a[ch] - static_cast<int>(expandedAt(s.ambientSums, x, widthPairs, 2, ch));
            const int lapF = f[ch] - static_cast<int>(expandedAt(s.flashSums, x, widthPairs, 2, ch));
            recon[2 * x + ch] =
                reconstruct(static_cast<int>(expandedAt(s.reconSums, x, widthPairs, 2, ch)),
                            blend(lapA, lapF, static_cast<int>(w)));
        }
    }
}

void fuseRowFinestScalar(const FuseRowSources& s, const uint8_t* lumaTable,
                         const uint8_t* agreement, const uint8_t* region, int width, int from,
                         int to, uint8_t gain, uint8_t* out, uint8_t* weightsOut) {
    for (int x = from; x < to; ++x) {
        const int a = s.ambient[x], f = s.flash[x];
        const int lapA = a - static_cast<int>(expandedAt(s.ambientSums, x, width, 1, 0));
        const int lapF = f - static_cast<int>(expandedAt(s.flashSums, x, width, 1, 0));
        const uint8_t w =
            modulate(lumaTable[a * kLumaTableSide + f], agreement[x >> 1], region[x >> 1]);
        if (weightsOut != nullptr) weightsOut[x] = w;
        out[x] = applyGain(reconstruct(static_cast<int>(expandedAt(s.reconSums, x, width, 1, 0)),
                                       blend(lapA, lapF, w)),
                           gain);
    }
}

namespace {

#if CV_SIMD128
// The vector bodies cover the fine entries whose expansion reads both coarse neighbours inside
// the row: blocks of sixteen (eight coarse entries from k, k - 1 ... k + 8 read) from fine entry
// 2 on, and a last block that ends at the last such entry, 2 coarse - 3, overlapping the one
// before it. The last block is made before the others and stored after them: a row written over
// its flash row gives it the flash entries it reads before any block has written there. Its
// samples of a map read at a step stay inside the map (lastSamplesStart). The plain form
// finishes the first two entries and the last coarse entry's.
constexpr int kFirstBlock = 1;  // coarse

// The coarse entry of the last block, when the row has blocks.
inline int lastBlock(int coarse) { return coarse - 9; }
inline bool hasBlocks(int coarse) { return lastBlock(coarse) >= kFirstBlock; }

// Runs block(k) for the blocks of a row of `coarse` coarse entries; a block returns what it
// stores and store(k, value) stores it. Returns the fine entry the blocks reach.
template <typename Block, typename Store>
int runBlocks(int coarse, Block&& block, Store&& store) {
    if (!hasBlocks(coarse)) return 2 * kFirstBlock;
    const int final = lastBlock(coarse);
    const auto finalValue = block(final);
    for (int k = kFirstBlock; k < final; k += 8) store(k, block(k));
    store(final, finalValue);
    return 2 * (final + 8);
}

// Lanes of sixteen fine luma entries from 2k on: the expanded reconstruction (upLo, upHi) and
// the two frames' details.
struct LumaLanes {
    cv::v_uint16x8 upLo, upHi;
    cv::v_int16x8 lapALo, lapAHi, lapFLo, lapFHi;
    cv::v_uint8x16 ambient, flash;
};

inline LumaLanes lumaLanes(const FuseRowSources& s, int k) {
    LumaLanes l;
    cv::v_uint16x8 upA0, upA1, upF0, upF1, g0, g1;
    expandLanes16(s.reconSums, k, l.upLo, l.upHi);
    expandLanes16(s.ambientSums, k, upA0, upA1);
    expandLanes16(s.flashSums, k, upF0, upF1);
    l.ambient = cv::v_load(s.ambient + 2 * k);
    l.flash = cv::v_load(s.flash + 2 * k);
    cv::v_expand(l.ambient, g0, g1);
    l.lapALo = differenceLanes(g0, upA0);
    l.lapAHi = differenceLanes(g1, upA1);
    cv::v_expand(l.flash, g0, g1);
    l.lapFLo = differenceLanes(g0, upF0);
    l.lapFHi = differenceLanes(g1, upF1);
    return l;
}

// The reconstruction of sixteen luma entries with their modulated weights (wLo, wHi).
inline cv::v_uint8x16 reconstructLuma(const LumaLanes& l, const cv::v_uint16x8& wLo,
                                      const cv::v_uint16x8& wHi) {
    return reconstructLanes(l.upLo, l.upHi,
                            blendLanes(l.lapALo, l.lapFLo, cv::v_reinterpret_as_s16(wLo)),
                            blendLanes(l.lapAHi, l.lapFHi, cv::v_reinterpret_as_s16(wHi)));
}

// Sixteen reconstructed luma bytes of a block.
struct LumaBlock {
    cv::v_uint8x16 out;
};

// kStep, when not 0, is both maps' step, known to the compiler.
template <int kStep>
int fuseRowBody(const FuseRowSources& s, const uint8_t* lumaTable, const uint8_t* agreement,
                int agreementStep, const uint8_t* region, int regionStep, int width,
                uint8_t* recon) {
    const int aStep = kStep != 0 ? kStep : agreementStep;
    const int rStep = kStep != 0 ? kStep : regionStep;
    auto block = [&](int k) {
        const size_t x = size_t(2 * k);
        const LumaLanes l = lumaLanes(s, k);
        cv::v_uint16x8 tLo, tHi, aLo, aHi, rLo, rHi;
        lookupLumaWeightLanes(l.ambient, l.flash, lumaTable, tLo, tHi);
        cv::v_expand(loadSamples(agreement + x * size_t(aStep), aStep), aLo, aHi);
        cv::v_expand(loadSamples(region + x * size_t(rStep), rStep), rLo, rHi);
        return LumaBlock{
            reconstructLuma(l, modulateLanes(tLo, aLo, rLo), modulateLanes(tHi, aHi, rHi))};
    };
    return runBlocks((width + 1) / 2, block,
                     [&](int k, const LumaBlock& v) { cv::v_store(recon + 2 * k, v.out); });
}

// Thirty-two reconstructed bytes (sixteen fine pairs) of a VU block.
struct VUBlock {
    cv::v_uint8x16 lo, hi;
};

template <int kStep>
int fuseRowVUBody(const FuseRowSources& s, const uint8_t* chromaTable, const uint8_t* agreement,
                  int agreementStep, const uint8_t* region, int regionStep, int widthPairs,
                  uint8_t* recon) {
    const int aStep = kStep != 0 ? kStep : agreementStep;
    const int rStep = kStep != 0 ? kStep : regionStep;
    // Inlined at both calls, although it is large: a call would return the block in memory.
    auto block = [&](int k) __attribute__((always_inline)) {
        const size_t x = size_t(2 * k);  // fine pair
        cv::v_uint16x8 tLo, tHi, aLo, aHi, rLo, rHi;
        lookupChromaWeightLanes(s.ambient + 2 * x, s.flash + 2 * x, chromaTable, tLo, tHi);
        cv::v_expand(loadSamples(agreement + x * size_t(aStep), aStep), aLo, aHi);
        cv::v_expand(loadSamples(region + x * size_t(rStep), rStep), rLo, rHi);
        // One weight a pair, repeated for its V and U lanes: quarter q covers pairs 4q ... 4q + 3.
        cv::v_uint16x8 w[4];
        const cv::v_uint16x8 wLo = modulateLanes(tLo, aLo, rLo);
        const cv::v_uint16x8 wHi = modulateLanes(tHi, aHi, rHi);
        cv::v_zip(wLo, wLo, w[0], w[1]);
        cv::v_zip(wHi, wHi, w[2], w[3]);
        cv::v_uint8x16 out[2];
        for (int half = 0; half < 2; ++half) {
            const int kk = k + 4 * half;  // coarse pair of the sixteen bytes of this half
            cv::v_uint16x8 up0, up1, upA0, upA1, upF0, upF1, g0, g1;
            expandLanesVU8(s.reconSums, kk, up0, up1);
            expandLanesVU8(s.ambientSums, kk, upA0, upA1);
            expandLanesVU8(s.flashSums, kk, upF0, upF1);
            cv::v_expand(cv::v_load(s.ambient + 4 * kk), g0, g1);
            const cv::v_int16x8 lapA0 = differenceLanes(g0, upA0), lapA1 = differenceLanes(g1, upA1);
            cv::v_expand(cv::v_load(s.flash + 4 * kk), g0, g1);
            const cv::v_int16x8 lapF0 = differenceLanes(g0, upF0), lapF1 = differenceLanes(g1, upF1);
            const cv::v_int16x8 w0 = cv::v_reinterpret_as_s16(w[2 * half]);
            const cv::v_int16x8 w1 = cv::v_reinterpret_as_s16(w[2 * half + 1]);
            out[half] = reconstructLanes(up0, up1, blendLanes(lapA0, lapF0, w0),
                                         blendLanes(lapA1, lapF1, w1));
        }
        return VUBlock{out[0], out[1]};
    };
    return runBlocks((widthPairs + 1) / 2, block, [&](int k, const VUBlock& v) {
        cv::v_store(recon + 4 * k, v.lo);
        cv::v_store(recon + 4 * k + 16, v.hi);
    });
}

// Sixteen output bytes of a finest block and their weights.
struct FinestBlock {
    cv::v_uint8x16 out, weights;
};

int fuseRowFinestBody(const FuseRowSources& s, const uint8_t* lumaTable,
                      const uint8_t* agreement, const uint8_t* region, int width, uint8_t gain,
                      uint8_t* out, uint8_t* weightsOut) {
    const cv::v_uint16x8 g = cv::v_setall_u16(gain);
    auto block = [&](int k) {
        const LumaLanes l = lumaLanes(s, k);
        cv::v_uint16x8 tLo, tHi, aLo, aHi, shareLo, shareHi;
        lookupLumaWeightLanes(l.ambient, l.flash, lumaTable, tLo, tHi);
        // Map values k ... k + 7, each serving two columns: the share is formed once for both.
        const cv::v_uint16x8 a = cv::v_load_expand(agreement + k);
        const cv::v_uint16x8 share = ambientShareLanes(a, cv::v_load_expand(region + k));
        cv::v_zip(a, a, aLo, aHi);
        cv::v_zip(share, share, shareLo, shareHi);
        const cv::v_uint16x8 wLo = modulateShareLanes(tLo, aLo, shareLo);
        const cv::v_uint16x8 wHi = modulateShareLanes(tHi, aHi, shareHi);
        return FinestBlock{gainLanes(reconstructLuma(l, wLo, wHi), g), packWeights(wLo, wHi)};
    };
    return runBlocks((width + 1) / 2, block, [&](int k, const FinestBlock& v) {
        if (weightsOut != nullptr) cv::v_store(weightsOut + 2 * k, v.weights);
        cv::v_store(out + 2 * k, v.out);
    });
}
#endif

// The first two fine entries of a row, which the vector bodies leave to the plain forms.
int headEnd(int width) { return std::min(2, width); }

#if CV_SIMD128
// Calls `body` with the step both maps share as a constant where it is 1, 2 or 4 (the fusion's
// larger levels get bodies of their own), else with 0 (the general body, for the small levels
// and the coarsest one, whose agreement plane is its own).
template <class Body>
int withSharedStep(int agreementStep, int regionStep, Body body) {
    const int both = agreementStep == regionStep ? agreementStep : 0;
    if (both == 1) return body(std::integral_constant<int, 1>());
    if (both == 2) return body(std::integral_constant<int, 2>());
    if (both == 4) return body(std::integral_constant<int, 4>());
    return body(std::integral_constant<int, 0>());
}
#endif

}  // namespace

void fuseRow(const FuseRowSources& s, const uint8_t* lumaTable, const uint8_t* agreement,
             int agreementStep, const uint8_t* region, int regionStep, int width, uint8_t* recon) {
    int x = headEnd(width);
#if CV_SIMD128
    x = withSharedStep(agreementStep, regionStep, [&](auto step) {
        return fuseRowBody<decltype(step)::value>(s, lumaTable, agreement, agreementStep, region,
                                                  regionStep, width, recon);
    });
#endif
    fuseRowScalar(s, lumaTable, agreement, agreementStep, region, regionStep, width, 0,
                  headEnd(width), recon);
    fuseRowScalar(s, lumaTable, agreement, agreementStep, region, regionStep, width,
                  std::max(x, headEnd(width)), width, recon);
}

void fuseRowVU(const FuseRowSources& s, const uint8_t* chromaTable, const uint8_t* agreement,
               int agreementStep, const uint8_t* region, int regionStep, int widthPairs,
               uint8_t* recon) {
    int x = headEnd(widthPairs);
#if CV_SIMD128
    x = withSharedStep(agreementStep, regionStep, [&](auto step) {
        return fuseRowVUBody<decltype(step)::value>(s, chromaTable, agreement, agreementStep,
                                                    region, regionStep, widthPairs, recon);
    });
#endif
    fuseRowVUScalar(s, chromaTable, agreement, agreementStep, region, regionStep, widthPairs, 0,
                    headEnd(widthPairs), recon);
    fuseRowVUScalar(s, chromaTable, agreement, agreementStep, region, regionStep, widthPairs,
                    std::max(x, headEnd(widthPairs)), widthPairs, recon);
}

void fuseRowFinest(const FuseRowSources& s, const uint8_t* lumaTable, const uint8_t* agreement,
                   const uint8_t* region, int width, uint8_t gain, uint8_t* out,
                   uint8_t* weightsOut) {
    int x = headEnd(width);
#if CV_SIMD128
    x = fuseRowFinestBody(s, lumaTable, agreement, region, width, gain, out, weightsOut);
#endif
    fuseRowFinestScalar(s, lumaTable, agreement, region, width, 0, headEnd(width), gain, out,
                        weightsOut);
    fuseRowFinestScalar(s, lumaTable, agreement, region, width, std::max(x, headEnd(width)),
                        width, gain, out, weightsOut);
}

}  // namespace duolux
