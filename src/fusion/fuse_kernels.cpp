/*
 * Fuses an ambient and a flash frame over a range of one row, entry by entry. Weights are looked
 * up from both frames' pixels, modulated by the agreement and region maps, then used to mix the
 * two Laplacian details, which are added to the expanded coarser level and may take a gain. The
 * arithmetic sits in shared per-entry helpers, so the separate steps and the one-pass forms give
 * the same bytes. No state is kept between calls, and an empty range writes nothing.
 */
#include "fusion/fuse_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fusion/fuse_lanes.h"
#include "fusion/fuse_tables.h"

namespace duolux {

using namespace fuse_lanes;

void lumaWeightRowScalar(const uint8_t* ambient, const uint8_t* flash, const uint8_t* lumaTable,
                         int from, int to, uint8_t* weights) {
    for (int x = from; x < to; ++x) weights[x] = lumaTable[ambient[x] * 256 + flash[x]];
}

void chromaWeightRowScalar(const uint8_t* ambientVU, const uint8_t* flashVU,
                           const uint8_t* chromaTable, int from, int toPair, uint8_t* weights) {
    // Saturation runs from 0 to 256, hence 257 entries a side. An ambient pair (130, 120) gives 2
    // + 8 = 10 and a neutral flash pair 0, so entry 2570 is read.
    for (int x = from; x < toPair; ++x) {
        weights[x] = chromaTable[saturation(ambientVU + 2 * x) * kChromaTableSide +
                                 saturation(flashVU + 2 * x)];
    }
}

void modulateWeightsScalar(const uint8_t* t, const uint8_t* agreement, int agreementStep,
                           const uint8_t* region, int regionStep, int from, int to,
                           uint8_t* weights) {
    // With t = 128 and A = 128, X = 200 gives 16384 >> 8 = 64, while X = 100 adds 127 * 128 and
    // gives 127. The index is widened before the product so that a large step cannot overflow int.
    for (int x = from; x < to; ++x)
        weights[x] = modulate(t[x], agreement[size_t(x) * size_t(agreementStep)],
                              region[size_t(x) * size_t(regionStep)]);
}

void modulateWeightsDoubledScalar(const uint8_t* t, const uint8_t* agreement,
                                  const uint8_t* region, int from, int to, uint8_t* weights) {
    for (int x = from; x < to; ++x)
        weights[x] = modulate(t[x], agreement[x >> 1], region[x >> 1]);
}

void blendLaplacianRowScalar(const int16_t* lapAmb, const int16_t* lapFlash,
                             const uint8_t* weights, int from, int to, int16_t* out) {
    // Ambient 10, flash -6 and weight 96 give (960 - 192 + 64) >> 7 = 6.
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
    // Gain 128 leaves a value unchanged; 192 turns 100 into 150 and 200 into 300, held at 255.
    for (int x = from; x < to; ++x) out[x] = applyGain(v[x], gain);
}

void blendReconstructRowScalar(const uint8_t* up, const int16_t* lapAmb, const int16_t* lapFlash,
                               const uint8_t* weights, int from, int to, uint8_t* recon) {
    for (int x = from; x < to; ++x)
        recon[x] = reconstruct(up[x], blend(lapAmb[x], lapFlash[x], weights[x]));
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

void blendReconstructGainRowScalar(const uint8_t* up, const int16_t* lapAmb,
                                   const int16_t* lapFlash, const uint8_t* weights, int from,
                                   int to, uint8_t gain, uint8_t* out) {
    // The sum is clamped before the gain: 250 + 20 becomes 255, which a gain of 64 turns into 128,
    // not the 135 that 270 would give.
    for (int x = from; x < to; ++x)
        out[x] = applyGain(reconstruct(up[x], blend(lapAmb[x], lapFlash[x], weights[x])), gain);
}

}  // namespace duolux
