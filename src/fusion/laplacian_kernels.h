// Row kernels of the 2x expansion (the [1 4 6 4 1] / 8 upsampling in each direction) and of the
// Laplacian levels built on it.
#pragma once

#include <cstdint>

#include "engine/borders.h"

namespace duolux {

// Neighbours of coarse index k (row or column) for a fine extent of `fine` and a coarse extent of
// `coarse` = (fine + 1) / 2. Before the first entry the expansion mirrors (index -1 reads 1).
// After the last entry it mirrors when the fine extent is odd (the last fine position sits on the
// last coarse one), but repeats the last entry when it is even (the last fine position lies half a
// coarse step beyond it). A coarse extent of 1 reads entry 0 on both sides.
inline int expansionPrev(int k, int coarse) { return mirrorIndex(k - 1, coarse); }
inline int expansionNext(int k, int fine, int coarse) {
    return (k + 1 < coarse || (fine & 1)) ? mirrorIndex(k + 1, coarse) : k;
}

// Vertical 2x upsampling of three 8-bit coarse rows over `count` bytes (rows chosen with
// expansionPrev / expansionNext): vertEven = above + 6 centre + below, vertOdd = 4 (centre + below).
void upsampleRows(const uint8_t* above, const uint8_t* centre, const uint8_t* below, int count,
                  uint16_t* vertEven, uint16_t* vertOdd);
void upsampleRowsScalar(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                        int from, int to, uint16_t* vertEven, uint16_t* vertOdd);

// Horizontal 2x upsampling of a row of (fineWidth + 1) / 2 vertical sums into `fineWidth` bytes:
// even x = 2k: (s[k-1] + 6 s[k] + s[k+1]) >> 6, odd x = 2k+1: (s[k] + s[k+1]) >> 4, with the
// neighbours of expansionPrev / expansionNext. Written out: x = 0 gives (3 s0 + s1) >> 5; an odd
// width ends with (s[W'-2] + 3 s[W'-1]) >> 5; an even width ends with (s[W'-2] + 7 s[W'-1]) >> 6
// and s[W'-1] >> 3. All shifts truncate.
void upsampleRowH(const uint16_t* sums, int fineWidth, uint8_t* out);

// The same over interleaved (V, U) sums of (fineWidthPairs + 1) / 2 pairs into fineWidthPairs
// pairs, per channel, taps stepping over whole pairs.
void upsampleRowVU(const uint16_t* sums, int fineWidthPairs, uint8_t* out);

// The plain per-entry forms of the two above, to check the vectorised bodies against.
void upsampleRowHScalar(const uint16_t* sums, int fineWidth, uint8_t* out);
void upsampleRowVUScalar(const uint16_t* sums, int fineWidthPairs, uint8_t* out);

// lap = g - up for one fine row whose expansion `up` is upsampleRowH(sums, fineWidth) (or
// upsampleRowVU over fineWidthPairs pairs), without writing the interior of the expanded row:
// `up` is scratch of the row's size, where the plain forms finish the entries they compute.
// Their plain form is the expansion followed by laplacianRowScalar.
void laplacianRowH(const uint16_t* sums, const uint8_t* g, int fineWidth, uint8_t* up,
                   int16_t* lap);
void laplacianRowVU(const uint16_t* sums, const uint8_t* g, int fineWidthPairs, uint8_t* up,
                    int16_t* lap);

// lap[x] = g[x] - up[x] over [from, to).
void laplacianRowScalar(const uint8_t* g, const uint8_t* up, int from, int to, int16_t* lap);

// lap[x] = g[x]: the coarsest level has no prediction.
void widenRow(const uint8_t* g, int count, int16_t* lap);

}  // namespace duolux
