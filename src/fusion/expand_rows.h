// The 2x row expansion shared by the Laplacian and the fuse operations.
#pragma once

#include <opencv2/core.hpp>

#include "fusion/laplacian_kernels.h"
#include "fusion/masked_rows.h"

namespace duolux {

// Expands row `unit` of the coarse plane `coarse` (rows addressed through `coarseRowMask`, of
// `coarseRows` rows in all) into fine rows 2 unit and, when inside, 2 unit + 1 of a plane of
// `fineRows` rows and `fineWidth` columns (pairs for VU), through the scratch rows given, and
// calls sink(y, upRow) for each fine row.
template <typename Sink>
void expandCoarseRows(const cv::Mat& coarse, unsigned coarseRowMask, int coarseRows,
                      int fineRows, int fineWidth, unsigned unit, uint16_t* vertEven,
                      uint16_t* vertOdd, uint8_t* upRow, Sink&& sink) {
    const int u = static_cast<int>(unit);
    const int channels = coarse.channels();
    auto row = [&](int r) { return maskedRow<uint8_t>(coarse, r, coarseRowMask); };
    const uint8_t* above = row(expansionPrev(u, coarseRows));
    const uint8_t* below = row(expansionNext(u, fineRows, coarseRows));
    const int coarseWidth = (fineWidth + 1) / 2;
    upsampleRows(above, row(u), below, coarseWidth * channels, vertEven, vertOdd);
    const int y = 2 * u;
    if (channels == 1) {
        upsampleRowH(vertEven, fineWidth, upRow);
    } else {
        upsampleRowVU(vertEven, fineWidth, upRow);
    }
    sink(y, upRow);
    if (y + 1 < fineRows) {
        if (channels == 1) {
            upsampleRowH(vertOdd, fineWidth, upRow);
        } else {
            upsampleRowVU(vertOdd, fineWidth, upRow);
        }
        sink(y + 1, upRow);
    }
}

}  // namespace duolux
