// One fused row of a fusion level in a single pass: the Laplacian details of both frames, their
// table weights modulated by the weight maps, the blend and the reconstruction over the
// expanded coarser reconstruction (and, for the finest level, the output gain). Nothing of the
// level is written but the result: no detail, expansion or weight rows between the steps.
#pragma once

#include <cstdint>

namespace duolux {

// The rows one fused row is made of: the vertical sums (upsampleRows: vertEven for an even fine
// row, vertOdd for an odd one) of the coarser reconstruction and of the coarser Gaussian levels
// of both frames, each (width + 1) / 2 entries (pairs for VU), and the fine Gaussian rows of
// both frames.
struct FuseRowSources {
    const uint16_t* reconSums;
    const uint16_t* ambientSums;
    const uint16_t* flashSums;
    const uint8_t* ambient;
    const uint8_t* flash;
};

// A luma row of a level above 0: with upR, upA, upF the horizontal expansions (upsampleRowH) of
// the three sums, lapA = ambient - upA, lapF = flash - upF and
// w = modulate(lumaTable[ambient * 256 + flash], agreement[x agreementStep], region[x regionStep])
// (modulateWeightsScalar), recon[x] = clamp(upR + blend(lapA, lapF, w), 0, 255)
// (blendReconstructRowScalar). The maps are read no further than their byte (width - 1) step.
// `recon` may be `sources.flash` (or `sources.ambient`): each entry is read before it is written.
void fuseRow(const FuseRowSources& sources, const uint8_t* lumaTable, const uint8_t* agreement,
             int agreementStep, const uint8_t* region, int regionStep, int width, uint8_t* recon);

// The same over (V, U) pairs (upsampleRowVU, blendReconstructRowVUScalar) with one weight a
// pair, modulate(chromaTable[satA * 257 + satF], ...) of the pair's saturations |V - 128| +
// |U - 128| (chromaWeightRowScalar); the rows hold 2 widthPairs bytes.
void fuseRowVU(const FuseRowSources& sources, const uint8_t* chromaTable, const uint8_t* agreement,
               int agreementStep, const uint8_t* region, int regionStep, int widthPairs,
               uint8_t* recon);

// A row of the finest level: the luma row with maps of half the width, each value serving
// columns 2c and 2c + 1 (modulateWeightsDoubledScalar), followed by the gain:
// out[x] = min(255, (recon[x] gain + 64) >> 7) (blendReconstructGainRowScalar). With
// `weightsOut`, the modulated weights are also stored there.
void fuseRowFinest(const FuseRowSources& sources, const uint8_t* lumaTable,
                   const uint8_t* agreement, const uint8_t* region, int width, uint8_t gain,
                   uint8_t* out, uint8_t* weightsOut);

// Their plain per-entry forms over [from, to) (pairs for VU); the vectorised bodies finish with
// them, and tests check the bodies against them and them against the separate steps.
void fuseRowScalar(const FuseRowSources& sources, const uint8_t* lumaTable,
                   const uint8_t* agreement, int agreementStep, const uint8_t* region,
                   int regionStep, int width, int from, int to, uint8_t* recon);
void fuseRowVUScalar(const FuseRowSources& sources, const uint8_t* chromaTable,
                     const uint8_t* agreement, int agreementStep, const uint8_t* region,
                     int regionStep, int widthPairs, int from, int toPair, uint8_t* recon);
void fuseRowFinestScalar(const FuseRowSources& sources, const uint8_t* lumaTable,
                         const uint8_t* agreement, const uint8_t* region, int width, int from,
                         int to, uint8_t gain, uint8_t* out, uint8_t* weightsOut);

}  // namespace duolux
