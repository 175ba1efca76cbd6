// The per-entry steps of the fusion kernels and their vector-lane forms, shared by the kernel
// files of the fusion (not part of any interface). Weights are in 1/128.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "fusion/fuse_tables.h"
#include "fusion/laplacian_kernels.h"

namespace duolux {
namespace fuse_lanes {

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

// |V - 128| + |U - 128| of the pair at vu.
inline int saturation(const uint8_t* vu) { return std::abs(vu[0] - 128) + std::abs(vu[1] - 128); }

// Fine entry x of channel `ch` of the 2x horizontal expansion of a row of vertical sums of
// (fine + 1) / 2 entries of `channels` channels (the value upsampleRowH or upsampleRowVU writes
// there), with the neighbours of expansionPrev / expansionNext (k - 1 and k + 1 inside the row).
inline unsigned expandedAt(const uint16_t* sums, int x, int fine, int channels, int ch) {
    const int coarse = (fine + 1) / 2;
    const int k = x >> 1;
    const bool inside = k > 0 && k + 1 < coarse;
    const unsigned centre = sums[k * channels + ch];
    const unsigned next = sums[(inside ? k + 1 : expansionNext(k, fine, coarse)) * channels + ch];
    if (x & 1) return (centre + next) >> 4;
    const unsigned prev = sums[(inside ? k - 1 : expansionPrev(k, coarse)) * channels + ch];
    return (prev + 6 * centre + next) >> 6;
}

#if CV_SIMD128
// Even and odd fine values of eight coarse lanes; sums stay below 16320, inside 16 bits, and the
// values at most 255, so they are packed with the signed pack (one instruction on every target;
// the unsigned 16-bit pack is not). 6 c is a wrapping product (the saturating one is slow).
inline void expandLanes(const cv::v_uint16x8& prev, const cv::v_uint16x8& centre,
                        const cv::v_uint16x8& next, cv::v_uint16x8& even, cv::v_uint16x8& odd) {
    even = cv::v_shr<6>(prev + next + cv::v_mul_wrap(centre, cv::v_setall_u16(6)));
    odd = cv::v_shr<4>(centre + next);
}

// The expansion of one-channel sums at fine columns 2k ... 2k + 15 (coarse k - 1 ... k + 8 read):
// lo holds the first eight fine values, hi the next eight.
inline void expandLanes16(const uint16_t* s, int k, cv::v_uint16x8& lo, cv::v_uint16x8& hi) {
    cv::v_uint16x8 even, odd;
    expandLanes(cv::v_load(s + k - 1), cv::v_load(s + k), cv::v_load(s + k + 1), even, odd);
    cv::v_zip(even, odd, lo, hi);
}

// The same over (V, U) sums at fine pairs 2k ... 2k + 7 (coarse pairs k - 1 ... k + 4 read): the
// fine pairs interleave as whole 32-bit (V, U) lanes.
inline void expandLanesVU8(const uint16_t* s, int k, cv::v_uint16x8& lo, cv::v_uint16x8& hi) {
    cv::v_uint16x8 even, odd;
    expandLanes(cv::v_load(s + 2 * (k - 1)), cv::v_load(s + 2 * k), cv::v_load(s + 2 * (k + 1)),
                even, odd);
    cv::v_uint32x4 l, h;
    cv::v_zip(cv::v_reinterpret_as_u32(even), cv::v_reinterpret_as_u32(odd), l, h);
    lo = cv::v_reinterpret_as_u16(l);
    hi = cv::v_reinterpret_as_u16(h);
}

// g - up in signed 16-bit lanes (both at most 255).
inline cv::v_int16x8 differenceLanes(const cv::v_uint16x8& g, const cv::v_uint16x8& up) {
    return cv::v_reinterpret_as_s16(g) - cv::v_reinterpret_as_s16(up);
}

// The ambient share of eight weights, (255 - A) 128 where X <= 125 and 0 elsewhere. A and X are
// bytes, so the compare can take the lanes as signed: one instruction on every target (the
// unsigned compare is not).
inline cv::v_uint16x8 ambientShareLanes(const cv::v_uint16x8& a, const cv::v_uint16x8& x) {
    const cv::v_int16x8 outside =
        cv::v_reinterpret_as_s16(x) > cv::v_setall_s16(static_cast<short>(kAmbientRegionMax));
    return ((cv::v_setall_u16(255) - a) << 7) & cv::v_reinterpret_as_u16(~outside);
}

// Eight modulated weights in 16-bit lanes from the ambient share. t A + (255 - A) 128 never
// exceeds 32640 (t <= 128), so the wrapping products and the sum stay exact, and the weights
// (at most 127) are below 32768: read as signed lanes they pack to bytes in one instruction on
// every target.
inline cv::v_uint16x8 modulateShareLanes(const cv::v_uint16x8& t, const cv::v_uint16x8& a,
                                         const cv::v_uint16x8& share) {
    return cv::v_shr<8>(cv::v_mul_wrap(t, a) + share);
}

inline cv::v_uint16x8 modulateLanes(const cv::v_uint16x8& t, const cv::v_uint16x8& a,
                                    const cv::v_uint16x8& x) {
    return modulateShareLanes(t, a, ambientShareLanes(a, x));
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

// Eight blended details: each product is at most 255 * 128 in magnitude and the two weights add
// up to 128, so the 16-bit lanes hold the exact sum; the shift is arithmetic.
inline cv::v_int16x8 blendLanes(const cv::v_int16x8& amb, const cv::v_int16x8& flash,
                                const cv::v_int16x8& w) {
    const cv::v_int16x8 sum = cv::v_mul_wrap(amb, w) +
                              cv::v_mul_wrap(flash, cv::v_setall_s16(128) - w) +
                              cv::v_setall_s16(64);
    return sum >> 7;
}

// Sixteen reconstructed bytes from sixteen up values in two 16-bit halves and two sets of eight
// blended details: |detail| <= 255, so the 16-bit sums are exact; the pack saturates to 0 ... 255.
inline cv::v_uint8x16 reconstructLanes(const cv::v_uint16x8& upLo, const cv::v_uint16x8& upHi,
                                       const cv::v_int16x8& detailLo,
                                       const cv::v_int16x8& detailHi) {
    return cv::v_pack_u(cv::v_reinterpret_as_s16(upLo) + detailLo,
                        cv::v_reinterpret_as_s16(upHi) + detailHi);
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

// The 128-bit vector sets have no gather: the lanes form the table indices, which are stored
// and read back eight bytes at a time (fewer loads than one per index), each looked up on its
// own. The entries are gathered four to a 64-bit word in general registers and moved to the
// vector whole, so the vector never waits for byte stores to reach memory (a load that spans
// several pending stores cannot take their data on the way). 16 entries, as the 16-bit lanes
// lo (0 ... 7) and hi (8 ... 15); the indices are the 16- or 32-bit lanes of `index` in memory
// order, which the shifts below take from a little-endian word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "index words are read little-endian");

inline void lookupIndicesLanes(const uint8_t* table, const uint16_t (&index)[16],
                               cv::v_uint16x8& lo, cv::v_uint16x8& hi) {
    uint64_t out[4];
    for (int q = 0; q < 4; ++q) {
        uint64_t word;
        std::memcpy(&word, index + 4 * q, sizeof word);
        out[q] = uint64_t(table[word & 0xFFFF]) | uint64_t(table[(word >> 16) & 0xFFFF]) << 16 |
                 uint64_t(table[(word >> 32) & 0xFFFF]) << 32 | uint64_t(table[word >> 48]) << 48;
    }
    lo = cv::v_reinterpret_as_u16(cv::v_uint64x2(out[0], out[1]));
    hi = cv::v_reinterpret_as_u16(cv::v_uint64x2(out[2], out[3]));
}

inline void lookupIndicesLanes(const uint8_t* table, const uint32_t (&index)[16],
                               cv::v_uint16x8& lo, cv::v_uint16x8& hi) {
    uint64_t out[4];
    for (int q = 0; q < 4; ++q) {
        uint64_t w0, w1;
        std::memcpy(&w0, index + 4 * q, sizeof w0);
        std::memcpy(&w1, index + 4 * q + 2, sizeof w1);
        out[q] = uint64_t(table[w0 & 0xFFFFFFFF]) | uint64_t(table[w0 >> 32]) << 16 |
                 uint64_t(table[w1 & 0xFFFFFFFF]) << 32 | uint64_t(table[w1 >> 32]) << 48;
    }
    lo = cv::v_reinterpret_as_u16(cv::v_uint64x2(out[0], out[1]));
    hi = cv::v_reinterpret_as_u16(cv::v_uint64x2(out[2], out[3]));
}

// Sixteen luma table weights of the byte pairs (ambient, flash): the pairs (flash, ambient)
// read as 16-bit lanes are the indices ambient * 256 + flash.
inline void lookupLumaWeightLanes(const cv::v_uint8x16& ambient, const cv::v_uint8x16& flash,
                                  const uint8_t* lumaTable, cv::v_uint16x8& lo,
                                  cv::v_uint16x8& hi) {
    cv::v_uint8x16 l, h;
    cv::v_zip(flash, ambient, l, h);
    alignas(16) uint16_t index[16];
    cv::v_store_aligned(index, cv::v_reinterpret_as_u16(l));
    cv::v_store_aligned(index + 8, cv::v_reinterpret_as_u16(h));
    lookupIndicesLanes(lumaTable, index, lo, hi);
}

// |V - 128| + |U - 128| of eight (V, U) pairs, in 16-bit lanes (at most 256).
inline cv::v_uint16x8 saturationLanes(const cv::v_uint8x16& vu) {
    const cv::v_uint16x8 d =
        cv::v_reinterpret_as_u16(cv::v_absdiff(vu, cv::v_setall_u8(128)));
    return (d & cv::v_setall_u16(0xFF)) + cv::v_shr<8>(d);
}

inline cv::v_uint16x8 saturationLanes(const uint8_t* vu) { return saturationLanes(cv::v_load(vu)); }

// The chroma table indices satA * 257 + satF of the (V, U) pairs ambientVU[0 ... 31],
// flashVU[0 ... 31]: they reach 66048, past 16 bits, so they are formed in 32-bit lanes.
inline void chromaIndices(const uint8_t* ambientVU, const uint8_t* flashVU, uint32_t (&index)[16]) {
    static_assert(kChromaTableSide == 257, "satA * 257 is (satA << 8) + satA");
    for (int half = 0; half < 2; ++half) {
        cv::v_uint32x4 aLo, aHi, fLo, fHi;
        cv::v_expand(saturationLanes(ambientVU + 16 * half), aLo, aHi);
        cv::v_expand(saturationLanes(flashVU + 16 * half), fLo, fHi);
        cv::v_store_aligned(index + 8 * half, (aLo << 8) + aLo + fLo);
        cv::v_store_aligned(index + 8 * half + 4, (aHi << 8) + aHi + fHi);
    }
}

// Sixteen chroma table weights of those pairs.
inline void lookupChromaWeightLanes(const uint8_t* ambientVU, const uint8_t* flashVU,
                                    const uint8_t* chromaTable, cv::v_uint16x8& lo,
                                    cv::v_uint16x8& hi) {
    alignas(16) uint32_t index[16];
    chromaIndices(ambientVU, flashVU, index);
    lookupIndicesLanes(chromaTable, index, lo, hi);
}
#endif

}  // namespace fuse_lanes
}  // namespace duolux
