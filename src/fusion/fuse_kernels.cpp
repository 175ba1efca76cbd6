#include "fusion/fuse_kernels.h"

#include <algorithm>
#include <cstdlib>

namespace duolux {

namespace {

constexpr unsigned kNeutralRegion = 125;  // region values up to this take the ambient detail

inline uint8_t modulate(unsigned t, unsigned a, unsigned x) {
    const unsigned ambientOverride = x <= kNeutralRegion ? (255u - a) * 128u : 0u;
    return static_cast<uint8_t>((t * a + ambientOverride) >> 8);
}

inline int16_t blend(int amb, int flash, int w) {
    return static_cast<int16_t>((amb * w + flash * (128 - w) + 64) >> 7);
}

}  // namespace

void lumaWeightRow(const uint8_t* ambient, const uint8_t* flash, const uint8_t* lumaTable,
                   int count, uint8_t* weights) {
    for (int x = 0; x < count; ++x) weights[x] = lumaTable[ambient[x] * 256 + flash[x]];
}

void chromaWeightRow(const uint8_t* ambientVU, const uint8_t* flashVU, const uint8_t* chromaTable,
                     int countPairs, uint8_t* weights) {
    for (int x = 0; x < countPairs; ++x) {
        const int satA = std::abs(ambientVU[2 * x] - 128) + std::abs(ambientVU[2 * x + 1] - 128);
        const int satF = std::abs(flashVU[2 * x] - 128) + std::abs(flashVU[2 * x + 1] - 128);
        weights[x] = chromaTable[satA * 257 + satF];
    }
}

void modulateWeights(const uint8_t* t, const uint8_t* agreement, const uint8_t* region, int count,
                     uint8_t* weights) {
    for (int x = 0; x < count; ++x) weights[x] = modulate(t[x], agreement[x], region[x]);
}

void modulateWeightsDoubled(const uint8_t* t, const uint8_t* agreement, const uint8_t* region,
                            int count, uint8_t* weights) {
    for (int x = 0; x < count; ++x) weights[x] = modulate(t[x], agreement[x >> 1], region[x >> 1]);
}

void blendLaplacianRow(const int16_t* lapAmb, const int16_t* lapFlash, const uint8_t* weights,
                       int count, int16_t* out) {
    for (int x = 0; x < count; ++x) out[x] = blend(lapAmb[x], lapFlash[x], weights[x]);
}

void blendLaplacianRowVU(const int16_t* lapAmb, const int16_t* lapFlash, const uint8_t* weights,
                         int countPairs, int16_t* out) {
    for (int x = 0; x < countPairs; ++x) {
        out[2 * x] = blend(lapAmb[2 * x], lapFlash[2 * x], weights[x]);
        out[2 * x + 1] = blend(lapAmb[2 * x + 1], lapFlash[2 * x + 1], weights[x]);
    }
}

void reconstructRow(const uint8_t* up, const int16_t* detail, int count, uint8_t* recon) {
    for (int x = 0; x < count; ++x)
        recon[x] = static_cast<uint8_t>(std::clamp(up[x] + detail[x], 0, 255));
}

void applyGainRow(const uint8_t* v, int count, uint8_t gain, uint8_t* out) {
    for (int x = 0; x < count; ++x)
        out[x] = static_cast<uint8_t>(std::min(255u, (v[x] * unsigned(gain) + 64u) >> 7));
}

}  // namespace duolux
