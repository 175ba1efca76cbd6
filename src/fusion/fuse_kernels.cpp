#include "fusion/fuse_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "fusion/fuse_tables.h"

namespace duolux {

namespace {

constexpr unsigned kAmbientRegionMax = 125;  // region values up to this take the ambient detail

inline uint8_t modulate(unsigned t, unsigned a, unsigned x) {
    const unsigned ambientShare = x <= kAmbientRegionMax ? (255u - a) * 128u : 0u;
    return static_cast<uint8_t>((t * a + ambientShare) >> 8);
}

inline int16_t blend(int amb, int flash, int w) {
    return static_cast<int16_t>((amb * w + flash * (128 - w) + 64) >> 7);
}

inline uint8_t reconstruct(int up, int detail) {
    return static_cast<uint8_t>(std::clamp(up + detail, 0, 255));
}

inline uint8_t applyGain(unsigned v, unsigned gain) {
    return static_cast<uint8_t>(std::min(255u, (v * gain + 64u) >> 7));
}

#if CV_SIMD128
// Eight modulated weights in 16-bit lanes. t A + (255 - A) 128 never exceeds 32640 (t <= 128),
// so the wrapping products and the sum stay exact, and the weights (at most 127) are below
// 32768: read as signed lanes they pack to bytes in one instruction on every target.
inline cv::v_uint16x8 modulateLanes(const cv::v_uint16x8& t, const cv::v_uint16x8& a,
                                    const cv::v_uint16x8& x) {
    const cv::v_uint16x8 ambientRegion = x <= cv::v_setall_u16(kAmbientRegionMax);
    const cv::v_uint16x8 ambientShare = ((cv::v_setall_u16(255) - a) << 7) & ambientRegion;
    return cv::v_shr<8>(cv::v_mul_wrap(t, a) + ambientShare);
}

// Sixteen weights (each at most 127) as bytes.
inline cv::v_uint8x16 packWeights(const cv::v_uint16x8& lo, const cv::v_uint16x8& hi) {
    return cv::v_pack_u(cv::v_reinterpret_as_s16(lo), cv::v_reinterpret_as_s16(hi));
}

// The sixteen samples p[0], p[step], ..., p[15 step]. Steps 1, 2 and 4 load 16, 32 or 64 bytes
// and keep every step-th one; other steps take the samples one by one.
inline cv::v_uint8x16 loadSamples(const uint8_t* p, int step) {
    if (step == 1) return cv::v_load(p);
    cv::v_uint8x16 s0, s1, s2, s3;
    if (step == 2) {
        cv::v_load_deinterleave(p, s0, s1);
        return s0;
    }
    if (step == 4) {
        cv::v_load_deinterleave(p, s0, s1, s2, s3);
        return s0;
    }
    alignas(16) uint8_t lanes[16];
    for (int i = 0; i < 16; ++i) lanes[i] = p[size_t(i) * size_t(step)];
    return cv::v_load_aligned(lanes);
}

// The last x at which loadSamples of samples x ... x + 15 (of `count` samples `step` bytes apart)
// reads no byte past the last sample's, (count - 1) step, and the samples lie within the count;
// -1 when there is none.
inline int64_t lastSamplesStart(int step, int count) {
    const int64_t span = step == 1 || step == 2 || step == 4 ? 16 * int64_t(step)
                                                             : 15 * int64_t(step) + 1;
    const int64_t room = int64_t(count - 1) * step + 1 - span;
    return room < 0 ? -1 : std::min(room / step, int64_t(count) - 16);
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

// Eight blended details: each product is at most 255 * 128 in magnitude and the two weights add
// up to 128, so the 16-bit lanes hold the exact sum; the shift is arithmetic.
inline cv::v_int16x8 blendLanes(const cv::v_int16x8& amb, const cv::v_int16x8& flash,
                                const cv::v_int16x8& w) {
    const cv::v_int16x8 sum = cv::v_mul_wrap(amb, w) +
                              cv::v_mul_wrap(flash, cv::v_setall_s16(128) - w) +
                              cv::v_setall_s16(64);
    return sum >> 7;
}

// Sixteen reconstructed bytes from sixteen up bytes and two sets of eight blended details:
// |detail| <= 255, so the 16-bit sums are exact; the pack saturates to 0 ... 255.
inline cv::v_uint8x16 reconstructLanes(const cv::v_uint8x16& up, const cv::v_int16x8& detailLo,
                                       const cv::v_int16x8& detailHi) {
    cv::v_uint16x8 lo, hi;
    cv::v_expand(up, lo, hi);
    return cv::v_pack_u(cv::v_reinterpret_as_s16(lo) + detailLo,
                        cv::v_reinterpret_as_s16(hi) + detailHi);
}

// Sixteen bytes times the gain: (255 * 255 + 64) >> 7 = 508 fits the signed 16-bit lanes,
// whose pack saturates at 255 and is one instruction on every target (the unsigned one is not).
inline cv::v_uint8x16 gainLanes(const cv::v_uint8x16& v, const cv::v_uint16x8& gain) {
    const cv::v_uint16x8 half = cv::v_setall_u16(64);
    cv::v_uint16x8 lo, hi;
    cv::v_expand(v, lo, hi);
    const cv::v_uint16x8 outLo = cv::v_shr<7>(cv::v_mul_wrap(lo, gain) + half);
    const cv::v_uint16x8 outHi = cv::v_shr<7>(cv::v_mul_wrap(hi, gain) + half);
    return cv::v_pack_u(cv::v_reinterpret_as_s16(outLo), cv::v_reinterpret_as_s16(outHi));
}

// Sixteen luma details blended with their weights from x on.
inline void blendLanes16(const int16_t* lapAmb, const int16_t* lapFlash, const uint8_t* weights,
                         cv::v_int16x8& lo, cv::v_int16x8& hi) {
    cv::v_uint16x8 wLo, wHi;
    cv::v_expand(cv::v_load(weights), wLo, wHi);
    lo = blendLanes(cv::v_load(lapAmb), cv::v_load(lapFlash), cv::v_reinterpret_as_s16(wLo));
    hi = blendLanes(cv::v_load(lapAmb + 8), cv::v_load(lapFlash + 8),
                    cv::v_reinterpret_as_s16(wHi));
}

// The 128-bit vector sets have no gather: the lanes form the table indices, which are stored
// and read back eight bytes at a time (fewer loads than one per index), each looked up on its
// own. 16 entries into out[0 ... 15]; the indices are the 16- or 32-bit lanes of `index` in
// memory order, which the shifts below take from a little-endian word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "index words are read little-endian");

inline void lookupIndices(const uint8_t* table, const uint16_t (&index)[16], uint8_t* out) {
    for (int q = 0; q < 4; ++q) {
        uint64_t word;
        std::memcpy(&word, index + 4 * q, sizeof word);
        out[4 * q] = table[word & 0xFFFF];
        out[4 * q + 1] = table[(word >> 16) & 0xFFFF];
        out[4 * q + 2] = table[(word >> 32) & 0xFFFF];
        out[4 * q + 3] = table[word >> 48];
    }
}

inline void lookupIndices(const uint8_t* table, const uint32_t (&index)[16], uint8_t* out) {
    for (int q = 0; q < 8; ++q) {
        uint64_t word;
        std::memcpy(&word, index + 2 * q, sizeof word);
        out[2 * q] = table[word & 0xFFFFFFFF];
        out[2 * q + 1] = table[word >> 32];
    }
}

// |V - 128| + |U - 128| of eight (V, U) pairs, in 16-bit lanes (at most 256).
inline cv::v_uint16x8 saturationLanes(const uint8_t* vu) {
    const cv::v_uint16x8 d =
        cv::v_reinterpret_as_u16(cv::v_absdiff(cv::v_load(vu), cv::v_setall_u8(128)));
    return (d & cv::v_setall_u16(0xFF)) + cv::v_shr<8>(d);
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
    // Byte pairs (flash, ambient) read as 16-bit lanes are the indices ambient * 256 + flash.
    for (; x + 16 <= count; x += 16) {
        cv::v_uint8x16 lo, hi;
        cv::v_zip(cv::v_load(flash + x), cv::v_load(ambient + x), lo, hi);
        alignas(16) uint16_t index[16];
        cv::v_store_aligned(index, cv::v_reinterpret_as_u16(lo));
        cv::v_store_aligned(index + 8, cv::v_reinterpret_as_u16(hi));
        lookupIndices(lumaTable, index, weights + x);
    }
#endif
    lumaWeightRowScalar(ambient, flash, lumaTable, x, count, weights);
}

void chromaWeightRowScalar(const uint8_t* ambientVU, const uint8_t* flashVU,
                           const uint8_t* chromaTable, int from, int toPair, uint8_t* weights) {
    for (int x = from; x < toPair; ++x) {
        const int satA = std::abs(ambientVU[2 * x] - 128) + std::abs(ambientVU[2 * x + 1] - 128);
        const int satF = std::abs(flashVU[2 * x] - 128) + std::abs(flashVU[2 * x + 1] - 128);
        weights[x] = chromaTable[satA * kChromaTableSide + satF];
    }
}

void chromaWeightRow(const uint8_t* ambientVU, const uint8_t* flashVU, const uint8_t* chromaTable,
                     int countPairs, uint8_t* weights) {
    int x = 0;
#if CV_SIMD128
    // Indices satA * 257 + satF reach 66048, past 16 bits: they are formed in 32-bit lanes.
    static_assert(kChromaTableSide == 257, "satA * 257 is (satA << 8) + satA");
    for (; x + 16 <= countPairs; x += 16) {
        alignas(16) uint32_t index[16];
        for (int half = 0; half < 2; ++half) {
            const int p = x + 8 * half;
            cv::v_uint32x4 aLo, aHi, fLo, fHi;
            cv::v_expand(saturationLanes(ambientVU + 2 * p), aLo, aHi);
            cv::v_expand(saturationLanes(flashVU + 2 * p), fLo, fHi);
            cv::v_store_aligned(index + 8 * half, (aLo << 8) + aLo + fLo);
            cv::v_store_aligned(index + 8 * half + 4, (aHi << 8) + aHi + fHi);
        }
        lookupIndices(chromaTable, index, weights + x);
    }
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
