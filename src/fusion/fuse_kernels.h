// Per-pixel row kernels of the Laplacian fusion: table weights, their modulation by the weight
// maps, the detail blends, reconstruction and the output gain. Weights are in 1/128.
#pragma once

#include <cstdint>

namespace duolux {

// weights[x] = lumaTable[ambient[x] * 256 + flash[x]] over [from, to).
void lumaWeightRowScalar(const uint8_t* ambient, const uint8_t* flash, const uint8_t* lumaTable,
                         int from, int to, uint8_t* weights);
// Per (V, U) pair: satA = |Va - 128| + |Ua - 128|, satF likewise, weights[x] =
// chromaTable[satA * 257 + satF].
void chromaWeightRowScalar(const uint8_t* ambientVU, const uint8_t* flashVU,
                           const uint8_t* chromaTable, int from, int toPair, uint8_t* weights);
// w'[x] = (t[x] A + (X <= 125 ? (255 - A) 128 : 0)) >> 8 with A = agreement[x agreementStep]
// and X = region[x regionStep]: where the frames agree (A = 255) the table weight stays
// (t 255 >> 8); where they disagree it falls to 0 (flash detail), except in regions marked for
// the ambient frame (X <= 125), where it rises to 127. A map read with a step (a level of a
// weight pyramid read from the plane it samples) is read at the samples alone. In place is
// allowed (weights may be t).
void modulateWeightsScalar(const uint8_t* t, const uint8_t* agreement, int agreementStep,
                           const uint8_t* region, int regionStep, int from, int to,
                           uint8_t* weights);
// The same with maps of half the width, each map value serving columns 2c and 2c + 1.
void modulateWeightsDoubledScalar(const uint8_t* t, const uint8_t* agreement,
                                  const uint8_t* region, int from, int to, uint8_t* weights);
// The blend, reconstruction and gain steps:
// out[x] = (lapAmb[x] w + lapFlash[x] (128 - w) + 64) >> 7, an arithmetic shift (halves round
// upward, also for negative details); the VU form takes one weight a (V, U) pair;
// recon[x] = clamp(up[x] + detail[x], 0, 255); out[x] = min(255, (v[x] gain + 64) >> 7), in
// place allowed.
void blendLaplacianRowScalar(const int16_t* lapAmb, const int16_t* lapFlash,
                             const uint8_t* weights, int from, int to, int16_t* out);
void blendLaplacianRowVUScalar(const int16_t* lapAmb, const int16_t* lapFlash,
                               const uint8_t* weights, int from, int toPair, int16_t* out);
void reconstructRowScalar(const uint8_t* up, const int16_t* detail, int from, int to,
                          uint8_t* recon);
void applyGainRowScalar(const uint8_t* v, int from, int to, uint8_t gain, uint8_t* out);
// The blend, reconstruction and (where given) gain of a row in one pass:
// recon[x] = clamp(up[x] + blend(lapAmb[x], lapFlash[x], w[x]), 0, 255), then
// out[x] = min(255, (recon[x] gain + 64) >> 7); the VU form takes one weight a (V, U) pair.
void blendReconstructRowScalar(const uint8_t* up, const int16_t* lapAmb, const int16_t* lapFlash,
                               const uint8_t* weights, int from, int to, uint8_t* recon);
void blendReconstructRowVUScalar(const uint8_t* up, const int16_t* lapAmb,
                                 const int16_t* lapFlash, const uint8_t* weights, int from,
                                 int toPair, uint8_t* recon);
void blendReconstructGainRowScalar(const uint8_t* up, const int16_t* lapAmb,
                                   const int16_t* lapFlash, const uint8_t* weights, int from,
                                   int to, uint8_t gain, uint8_t* out);

}  // namespace duolux
