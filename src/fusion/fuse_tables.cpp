#include "fusion/fuse_tables.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/row_pipeline.h"
#include "engine/row_units.h"

namespace duolux {

float exposureCurve(float v, float lo, float hi, float power) {
    if (v < lo) return expf(v / (lo + 0.05f)) / 2.7182817f;
    if (v > hi) return powf((255.0f - v) / (255.0f - hi + 0.05f), power);
    return 1.0f;
}

namespace {

constexpr unsigned kTableUnits = 16;  // bands of rows of each table built at once

void fillLumaRows(const float* ambientScore, const float* flashScore, float weightScale,
                  int from, int to, FusionWeightTables& tables) {
    for (int j = from; j < to; ++j) {
        uint8_t* row = &tables.luma[static_cast<size_t>(j) * kLumaTableSide];
        const float a = ambientScore[j];
        for (int i = 0; i < kLumaTableSide; ++i) {
            uint8_t entry = 0;
            if (a > 0.0f) {
                const float t = a / (a + weightScale * flashScore[i]);
                const float scaled = t * 128.0f;
                // NaN (a degenerate weightScale) lands on 0 with the first test failing.
                if (!(static_cast<double>(t) >= 0.01))
                    entry = 0;
                else if (scaled > 128.0f)
                    entry = 128;
                else
                    entry = static_cast<uint8_t>(scaled);
            }
            row[i] = entry;
        }
    }
}

void fillChromaRows(float ratioScale, int from, int to, FusionWeightTables& tables) {
    for (int k = from; k < to; ++k) {
        uint8_t* row = &tables.chroma[static_cast<size_t>(k) * kChromaTableSide];
        const double ambient = k + 3.001;
        for (int i = 0; i < kChromaTableSide; ++i) {
            const double s =
                ambient / (ambient + static_cast<double>(ratioScale) * (i + 3.001)) * 128.0;
            uint8_t entry = 128;
            if (!(s > 0.0))
                entry = 0;  // negative (a negative ratioScale) or NaN
            else if (s <= 128.0)
                entry = static_cast<uint8_t>(s);
            row[i] = entry;
        }
    }
}

// Rows from ... to - 1 of band `unit` of `rows` rows cut into kTableUnits bands.
int bandStart(unsigned unit, int rows) {
    return static_cast<int>(int64_t(rows) * unit / kTableUnits);
}

}  // namespace

void buildWeightTables(float weightScale, float ratioScale, FusionWeightTables& tables) {
    float ambientScore[kLumaTableSide];
    float flashScore[kLumaTableSide];
    for (int v = 0; v < kLumaTableSide; ++v) {
        const float fA = exposureCurve(static_cast<float>(v), 170.0f, 200.0f, 3.0f);
        const float fB = exposureCurve(static_cast<float>(v), 100.0f, 250.0f, 2.0f);
        ambientScore[v] = fA * fA;
        flashScore[v] = fB * fB;
    }
    // About 130 000 divisions: bands of rows of both tables are built on the workers, so the
    // first call with new tuning values does not wait for them on one thread.
    RowOpUnits bands(nullptr, 2 * kTableUnits, [&](unsigned unit) {
        const unsigned band = unit % kTableUnits;
        if (unit < kTableUnits)
            fillLumaRows(ambientScore, flashScore, weightScale, bandStart(band, kLumaTableSide),
                         bandStart(band + 1, kLumaTableSide), tables);
        else
            fillChromaRows(ratioScale, bandStart(band, kChromaTableSide),
                           bandStart(band + 1, kChromaTableSide), tables);
    });
    RowPipeline pipeline;
    pipeline.append(bands);
    runPipeline(pipeline);
}

namespace {

// Values are compared by their bits: every float, NaN included, names exactly one set of tables.
uint64_t scalesKey(float weightScale, float ratioScale) {
    uint32_t w, r;
    std::memcpy(&w, &weightScale, sizeof w);
    std::memcpy(&r, &ratioScale, sizeof r);
    return (uint64_t(w) << 32) | r;
}

std::mutex gLastTablesLock;
std::shared_ptr<const FusionWeightTables> gLastTables;
uint64_t gLastTablesKey = 0;

}  // namespace

std::shared_ptr<const FusionWeightTables> sharedWeightTables(float weightScale, float ratioScale) {
    const uint64_t key = scalesKey(weightScale, ratioScale);
    {
        std::lock_guard<std::mutex> lock(gLastTablesLock);
        if (gLastTables != nullptr && gLastTablesKey == key) return gLastTables;
    }
    // Built outside the lock: a concurrent call with other values is not held up, and two
    // calls that build the same set at once build equal tables.
    auto tables = std::make_shared<FusionWeightTables>();
    buildWeightTables(weightScale, ratioScale, *tables);
    std::shared_ptr<const FusionWeightTables> shared = std::move(tables);
    std::lock_guard<std::mutex> lock(gLastTablesLock);
    gLastTables = shared;
    gLastTablesKey = key;
    return shared;
}

uint8_t gainQ7(float fuseGain) {
    const double q = 0.5 + 128.0 * static_cast<double>(fuseGain);
    if (!(q > 0.0)) return 0;  // also NaN
    if (q >= 255.0) return 255;
    return static_cast<uint8_t>(std::nearbyint(q));
}

}  // namespace duolux
