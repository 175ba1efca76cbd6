#include "fusion/fuse_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fusion/fuse_lanes.h"
#include "fusion/fuse_tables.h"

namespace duolux {

namespace {

using namespace fuse_lanes;

#if CV_SIMD128
// Sixteen luma details blended with their weights from x on.
inline void blendLanes16(const int16_t* lapAmb, const int16_t* lapFlash, const uint8_t* weights,
                         cv::v_int16x8& lo, cv::v_int16x8& hi) {
    cv::v_uint16x8 wLo, wHi;
    cv::v_expand(cv::v_load(weights), wLo, wHi);
    lo = blendLanes(cv::v_load(lapAmb), cv::v_load(lapFlash), cv::v_reinterpret_as_s16(wLo));
    hi = blendLanes(cv::v_load(lapAmb + 8), cv::v_load(lapFlash + 8),
                    cv::v_reinterpret_as_s16(wHi));
}

// Modulated weights from x = 0 on, sixteen at a time while the maps' loads stay inside their
// rows; returns the column reached. kStep, when not 0, is both maps' step, known to the compiler.
template <int kStep>
int modulateWeightsBody(const uint8_t* t, const uint8_t* agreement, int agreementStep,
                        const uint8_t* region, int regionStep, int count, uint8_t* weights) {
    const int aStep = kStep != 0 ? kStep : agreementStep;
    const int rStep = kStep != 0 ? kStep : regionStep;
    const int64_t last = std::min(lastSamplesStart(aStep, count), lastSamplesStart(rStep, count));
    int x = 0;
    for (; x <= last; x += 16) {
        cv::v_uint16x8 tLo, tHi, aLo, aHi, rLo, rHi;
        cv::v_expand(cv::v_load(t + x), tLo, tHi);
        cv::v_expand(loadSamples(agreement + size_t(x) * size_t(aStep), aStep), aLo, aHi);
        cv::v_expand(loadSamples(region + size_t(x) * size_t(rStep), rStep), rLo, rHi);
        cv::v_store(weights + x, packWeights(modulateLanes(tLo, aLo, rLo),
                                             modulateLanes(tHi, aHi, rHi)));
    }
    return x;
}
#endif

}  // namespace

void lumaWeightRowScalar(const uint8_t* ambient, const uint8_t* flash, const uint8_t* lumaTable,
                         int from, int to, uint8_t* weights) {
    for (int x = from; x < to; ++x) weights[x] = lumaTable[ambient[x] * 256 + flash[x]];
}

void lumaWeightRow(const uint8_t* ambient, const uint8_t* flash, const uint8_t* lumaTable,
                   int count, uint8_t* weights) {
    int x = 0;
#if CV_SIMD128
    for (; x + 16 <= count; x += 16)
        lookupLumaWeights(cv::v_load(ambient + x), cv::v_load(flash + x), lumaTable, weights + x);
#endif
    lumaWeightRowScalar(ambient, flash, lumaTable, x, count, weights);
}

void chromaWeightRowScalar(const uint8_t* ambientVU, const uint8_t* flashVU,
                           const uint8_t* chromaTable, int from, int toPair, uint8_t* weights) {
    for (int x = from; x < toPair; ++x) {
        weights[x] = chromaTable[saturation(ambientVU + 2 * x) * kChromaTableSide +
                                 saturation(flashVU + 2 * x)];
    }
}

void chromaWeightRow(const uint8_t* ambientVU, const uint8_t* flashVU, const uint8_t* chromaTable,
                     int countPairs, uint8_t* weights) {
    int x = 0;
#if CV_SIMD128
    for (; x + 16 <= countPairs; x += 16)
        lookupChromaWeights(ambientVU + 2 * x, flashVU + 2 * x, chromaTable, weights + x);
#endif
    chromaWeightRowScalar(ambientVU, flashVU, chromaTable, x, countPairs, weights);
}

void modulateWeightsScalar(const uint8_t* t, const uint8_t* agreement, int agreementStep,
                           const uint8_t* region, int regionStep, int from, int to,
                           uint8_t* weights) {
    for (int x = from; x < to; ++x)
        weights[x] = modulate(t[x], agreement[size_t(x) * size_t(agreementStep)],
                              region[size_t(x) * size_t(regionStep)]);
}

void modulateWeights(const uint8_t* t, const uint8_t* agreement, int agreementStep,
                     const uint8_t* region, int regionStep, int count, uint8_t* weights) {
    int x = 0;
#if CV_SIMD128
    // The steps of the fusion's larger levels get bodies of their own; the others (the small
    // levels, and the coarsest one, whose agreement plane is its own) take the general one.
    const int both = agreementStep == regionStep ? agreementStep : 0;
    if (both == 1)
        x = modulateWeightsBody<1>(t, agreement, 1, region, 1, count, weights);
    else if (both == 2)
        x = modulateWeightsBody<2>(t, agreement, 2, region, 2, count, weights);
    else if (both == 4)
        x = modulateWeightsBody<4>(t, agreement, 4, region, 4, count, weights);
    else
        x = modulateWeightsBody<0>(t, agreement, agreementStep, region, regionStep, count, weights);
#endif
    modulateWeightsScalar(t, agreement, agreementStep, region, regionStep, x, count, weights);
}

void modulateWeightsDoubledScalar(const uint8_t* t, const uint8_t* agreement,
                                  const uint8_t* region, int from, int to, uint8_t* weights) {
    for (int x = from; x < to; ++x)
        weights[x] = modulate(t[x], agreement[x >> 1], region[x >> 1]);
}

void modulateWeightsDoubled(const uint8_t* t, const uint8_t* agreement, const uint8_t* region,
                            int count, uint8_t* weights) {
    int x = 0;
#if CV_SIMD128
    // 16 outputs from 8 map values, each repeated for its two columns.
    for (; x + 16 <= count; x += 16) {
        cv::v_uint16x8 tLo, tHi, aLo, aHi, rLo, rHi;
        cv::v_expand(cv::v_load(t + x), tLo, tHi);
        const cv::v_uint16x8 a = cv::v_load_expand(agreement + x / 2);
        const cv::v_uint16x8 r = cv::v_load_expand(region + x / 2);
        cv::v_zip(a, a, aLo, aHi);
        cv::v_zip(r, r, rLo, rHi);
        cv::v_store(weights + x, packWeights(modulateLanes(tLo, aLo, rLo),
                                             modulateLanes(tHi, aHi, rHi)));
    }
#endif
    modulateWeightsDoubledScalar(t, agreement, region, x, count, weights);
}

void blendLaplacianRowScalar(const int16_t* lapAmb, const int16_t* lapFlash,
                             const uint8_t* weights, int from, int to, int16_t* out) {
    for (int x = from; x < to; ++x) out[x] = blend(lapAmb[x], lapFlash[x], weights[x]);
}

void blendLaplacianRowVUScalar(const int16_t* lapAmb, const int16_t* lapFlash,
                               const uint8_t* weights, int from, int toPair, int16_t* out) {
    for (int x = from; x < toPair; ++x) {
        out[2 * x] = blend(lapAmb[2 * x], lapFlash[2 * x], weights[x]);
        out[2 * x + 1] = blend(lapAmb[2 * x + 1], lapFlash[2 * x + 1], weights[x]);
    }
}

void reconstructRowScalar(const uint8_t* up, const int16_t* detail, int from, int to,
                          uint8_t* recon) {
    for (int x = from; x < to; ++x) recon[x] = reconstruct(up[x], detail[x]);
}

void applyGainRowScalar(const uint8_t* v, int from, int to, uint8_t gain, uint8_t* out) {
    for (int x = from; x < to; ++x) out[x] = applyGain(v[x], gain);
}

void blendReconstructRowScalar(const uint8_t* up, const int16_t* lapAmb, const int16_t* lapFlash,
                               const uint8_t* weights, int from, int to, uint8_t* recon) {
    for (int x = from; x < to; ++x)
        recon[x] = reconstruct(up[x], blend(lapAmb[x], lapFlash[x], weights[x]));
}

void blendReconstructRow(const uint8_t* up, const int16_t* lapAmb, const int16_t* lapFlash,
                         const uint8_t* weights, int count, uint8_t* recon) {
    int x = 0;
#if CV_SIMD128
    for (; x + 16 <= count; x += 16) {
        cv::v_int16x8 lo, hi;
        blendLanes16(lapAmb + x, lapFlash + x, weights + x, lo, hi);
        cv::v_store(recon + x, reconstructLanes(cv::v_load(up + x), lo, hi));
    }
#endif
    blendReconstructRowScalar(up, lapAmb, lapFlash, weights, x, count, recon);
}

void blendReconstructRowVUScalar(const uint8_t* up, const int16_t* lapAmb,
                                 const int16_t* lapFlash, const uint8_t* weights, int from,
                                 int toPair, uint8_t* recon) {
    for (int x = from; x < toPair; ++x) {
        recon[2 * x] = reconstruct(up[2 * x], blend(lapAmb[2 * x], lapFlash[2 * x], weights[x]));
        recon[2 * x + 1] =
            reconstruct(up[2 * x + 1], blend(lapAmb[2 * x + 1], lapFlash[2 * x + 1], weights[x]));
    }
}

void blendReconstructRowVU(const uint8_t* up, const int16_t* lapAmb, const int16_t* lapFlash,
                           const uint8_t* weights, int countPairs, uint8_t* recon) {
    int x = 0;
#if CV_SIMD128
    // Eight pairs at a time: each weight serves the V and the U lane of its pair.
    for (; x + 8 <= countPairs; x += 8) {
        const cv::v_int16x8 w = cv::v_reinterpret_as_s16(cv::v_load_expand(weights + x));
        cv::v_int16x8 wLo, wHi;
        cv::v_zip(w, w, wLo, wHi);
        const cv::v_int16x8 lo =
            blendLanes(cv::v_load(lapAmb + 2 * x), cv::v_load(lapFlash + 2 * x), wLo);
        const cv::v_int16x8 hi =
            blendLanes(cv::v_load(lapAmb + 2 * x + 8), cv::v_load(lapFlash + 2 * x + 8), wHi);
        cv::v_store(recon + 2 * x, reconstructLanes(cv::v_load(up + 2 * x), lo, hi));
    }
#endif
    blendReconstructRowVUScalar(up, lapAmb, lapFlash, weights, x, countPairs, recon);
}

void blendReconstructGainRowScalar(const uint8_t* up, const int16_t* lapAmb,
                                   const int16_t* lapFlash, const uint8_t* weights, int from,
                                   int to, uint8_t gain, uint8_t* out) {
    for (int x = from; x < to; ++x)
        out[x] = applyGain(reconstruct(up[x], blend(lapAmb[x], lapFlash[x], weights[x])), gain);
}

void blendReconstructGainRow(const uint8_t* up, const int16_t* lapAmb, const int16_t* lapFlash,
                             const uint8_t* weights, int count, uint8_t gain, uint8_t* out) {
    int x = 0;
#if CV_SIMD128
    const cv::v_uint16x8 g = cv::v_setall_u16(gain);
    for (; x + 16 <= count; x += 16) {
        cv::v_int16x8 lo, hi;
        blendLanes16(lapAmb + x, lapFlash + x, weights + x, lo, hi);
        cv::v_store(out + x, gainLanes(reconstructLanes(cv::v_load(up + x), lo, hi), g));
    }
#endif
    blendReconstructGainRowScalar(up, lapAmb, lapFlash, weights, x, count, gain, out);
}

}  // namespace duolux
