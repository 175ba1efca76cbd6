// Row kernels of the contrast-limited adaptive histogram equalisation over a 6 x 6 tile grid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duolux {

// Number of table entries (and histogram bins) of 8-bit luma.
constexpr int kHistogramBins = 256;

// Histograms each tile's pixels of one row are counted into, alternately: a run of equal
// values then increments two bins, which do not wait for each other.
constexpr int kTileSubHistograms = 2;

// Adds the first gridCols * tileWidth pixels of a row to the histograms of their tiles: pixel x
// of tile tx into histogram x mod 2 of the pair at `histograms + tx * tileStride` (256 bins
// each, consecutive).
void accumulateTileHistograms(const uint8_t* row, int tileWidth, int gridCols, size_t tileStride,
                              int32_t* histograms);

// Clips every bin to `limit` in a single pass and spreads the excess evenly: q = excess / 256
// to every bin and one more to bins 0 ... (excess mod 256) - 1, so the total is preserved.
void clipHistogram(int32_t* hist, unsigned limit);

// Finishes the tables of the gridCols tiles of one tile row: the `count` histograms of tile tx
// (consecutive from `histograms + tx * tileStride`) are summed into the first, clipped at
// (unsigned)(area * clipFactor / 256) and turned into the truncated cumulative table
// (float)c * 255 / (float)area, written to `luts + tx * 256`. Needs area >= 1.
void buildTileRowLUTs(int32_t* histograms, size_t tileStride, int count, unsigned area,
                      int gridCols, double clipFactor, uint8_t* luts);

// Interpolation weights of the left (or upper) table for `total` positions over `count` tiles
// of `tile` pixels: 255 times the truncated distance share, in single precision. Positions from
// count * tile on repeat the start of the pattern. Needs tile >= 1.
void makeTileWeights(int count, int tile, int total, uint8_t* weights);

// out[x] = (a[x] * w[x] + b[x] * (255 - w[x])) >> 8 in 16 bits. The weights add up to 255, not
// 256, so even a blend of equal values loses up to one level; that is the intended arithmetic.
// `out` may be `a` or `b`.
void blendRows(const uint8_t* a, const uint8_t* b, const uint8_t* weights,
               int count, uint8_t* out);
void blendRowsScalar(const uint8_t* a, const uint8_t* b, const uint8_t* weights,
                     int from, int to, uint8_t* out);

// out[x] = (a[x] * w + b[x] * (255 - w)) >> 8 with one weight for the whole row.
void blendRowsUniform(const uint8_t* a, const uint8_t* b, uint8_t weight,
                      int count, uint8_t* out);
void blendRowsUniformScalar(const uint8_t* a, const uint8_t* b, uint8_t weight,
                            int from, int to, uint8_t* out);

// Spans of a row (or a column) of the tile grid over `tiles` tiles: before the first tile
// centre, between each two neighbouring centres, after the last one.
constexpr int claheSpanCount(int tiles) { return tiles + 1; }

// The tables of the four tiles around each span of one pair of tile rows, packed so that one
// 32-bit read gives all four values of a pixel: entry s of span j is
// UL[s] | UR[s] << 8 | LL[s] << 16 | LR[s] << 24, upper (U) from `upperLUTs`, lower (L) from
// `lowerLUTs` (gridCols consecutive tables of 256 each), left tile column max(j - 1, 0), right
// tile column min(j, gridCols - 1). `quads` holds claheSpanCount(gridCols) * 256 entries.
void packClaheQuads(const uint8_t* upperLUTs, const uint8_t* lowerLUTs, int gridCols,
                    uint32_t* quads);

// One equalised row of `count` pixels into `dst`: each pixel looked up in the tables of the
// tile columns left and right of it in the upper and the lower tile row (one entry of `quads`,
// packed by packClaheQuads), the two pairs blended horizontally with colWeights, then the two
// results vertically with `rowWeight` (the upper share). No row of intermediate values is
// stored. `dst` may be `src`: each block of source pixels is read before it is written.
void interpolateClaheRow(const uint8_t* src, const uint32_t* quads, const uint8_t* colWeights,
                         uint8_t rowWeight, int tileWidth, int gridCols, int count, uint8_t* dst);
// The per-pixel form of the same row.
void interpolateClaheRowScalar(const uint8_t* src, const uint32_t* quads,
                               const uint8_t* colWeights, uint8_t rowWeight, int tileWidth,
                               int gridCols, int count, uint8_t* dst);

}  // namespace duolux
