// The two weight tables of the Laplacian fusion and the fixed-point output gain.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace duolux {

constexpr int kLumaTableSide = 256;    // [ambient luma][flash luma]
constexpr int kChromaTableSide = 257;  // [ambient saturation][flash saturation], each 0 ... 256

// The ambient frame's share of the detail, in 1/128 (0 ... 128). Read-only once built: fusions
// with the same tuning values share one set, and one with other values gets a set of its own.
struct FusionWeightTables {
    std::vector<uint8_t> luma = std::vector<uint8_t>(kLumaTableSide * kLumaTableSide);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(kChromaTableSide * kChromaTableSide);

    uint8_t lumaWeight(int ambient, int flash) const { return luma[ambient * kLumaTableSide + flash]; }
    uint8_t chromaWeight(int ambient, int flash) const {
        return chroma[ambient * kChromaTableSide + flash];
    }
};

// Exposure score of a luma value, single precision: below lo it rises from 1/e at 0 to about 1
// at lo, above hi it falls to 0 at 255, between the two it is 1.
float exposureCurve(float v, float lo, float hi, float power);

// Fills both tables: the luma table weighs the ambient exposure score against weightScale times
// the flash one, the chroma table the ambient saturation against ratioScale times the flash one.
void buildWeightTables(float weightScale, float ratioScale, FusionWeightTables& tables);

// The tables for the two scales, shared with every other caller that asks for the same values:
// the last set built is kept, so repeated calls with unchanged tuning build nothing.
std::shared_ptr<const FusionWeightTables> sharedWeightTables(float weightScale, float ratioScale);

// The output gain in 1/128: 0.5 + 128 fuseGain (double), rounded to nearest with ties to even,
// clamped to 0 ... 255 (1.1 gives 141, 1.0 gives 128).
uint8_t gainQ7(float fuseGain);

}  // namespace duolux
