// The 2x row expansion shared by the Laplacian and the fuse operations.
#pragma once

#include <opencv2/core.hpp>

#include "fusion/laplacian_kernels.h"
#include "fusion/masked_rows.h"

namespace duolux {

// The vertical half of the expansion of row `unit` of the coarse plane `coarse` (rows addressed
// through `coarseRowMask`, of `coarseRows` rows in all) towards fine rows 2 unit and 2 unit + 1
// of a plane of `fineRows` rows and `fineWidth` columns (pairs for VU): the vertical sums of the
// even fine row into vertEven and of the odd one into vertOdd, (fineWidth + 1) / 2 entries of
// the plane's channels each. Their horizontal expansion is upsampleRowH or upsampleRowVU.
inline void upsampleCoarseRow(const cv::Mat& coarse, unsigned coarseRowMask, int coarseRows,
                              int fineRows, int fineWidth, unsigned unit, uint16_t* vertEven,
                              uint16_t* vertOdd) {
    const int u = static_cast<int>(unit);
    auto row = [&](int r) { return maskedRow<uint8_t>(coarse, r, coarseRowMask); };
    const uint8_t* above = row(expansionPrev(u, coarseRows));
    const uint8_t* below = row(expansionNext(u, fineRows, coarseRows));
    const int coarseWidth = (fineWidth + 1) / 2;
    upsampleRows(above, row(u), below, coarseWidth * coarse.channels(), vertEven, vertOdd);
}

// The same, calling sink(y, sums) with each fine row of the unit inside the plane and its sums.
template <typename Sink>
void expandCoarseRowSums(const cv::Mat& coarse, unsigned coarseRowMask, int coarseRows,
                         int fineRows, int fineWidth, unsigned unit, uint16_t* vertEven,
                         uint16_t* vertOdd, Sink&& sink) {
    upsampleCoarseRow(coarse, coarseRowMask, coarseRows, fineRows, fineWidth, unit, vertEven,
                      vertOdd);
    const int y = 2 * static_cast<int>(unit);
    sink(y, static_cast<const uint16_t*>(vertEven));
    if (y + 1 < fineRows) sink(y + 1, static_cast<const uint16_t*>(vertOdd));
}

// The whole expansion: the same, calling sink(y, upRow) with each fine row expanded into `upRow`.
template <typename Sink>
void expandCoarseRows(const cv::Mat& coarse, unsigned coarseRowMask, int coarseRows,
                      int fineRows, int fineWidth, unsigned unit, uint16_t* vertEven,
                      uint16_t* vertOdd, uint8_t* upRow, Sink&& sink) {
    const bool vu = coarse.channels() == 2;
    expandCoarseRowSums(coarse, coarseRowMask, coarseRows, fineRows, fineWidth, unit, vertEven,
                        vertOdd, [&](int y, const uint16_t* sums) {
                            if (vu)
                                upsampleRowVU(sums, fineWidth, upRow);
                            else
                                upsampleRowH(sums, fineWidth, upRow);
                            sink(y, static_cast<const uint8_t*>(upRow));
                        });
}

}  // namespace duolux
