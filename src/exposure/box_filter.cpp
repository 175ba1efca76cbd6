/*
 * A first pass turns the source into cumulative horizontal window sums, and a second subtracts
 * rows of them to get each mean; dst may be src because all reading ends before writing starts.
 */
#include "exposure/box_filter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "exposure/box_filter_kernels.h"

namespace duolux {

void boxFilterImage(const unsigned char* src, int cols, int rows, int srcStep, int kernelWidth,
                    int kernelHeight, unsigned char* dst, int dstStep) {
    if (cols <= 0 || rows <= 0) return;
    const int windowWidth = boxWindowExtent(kernelWidth, cols);
    const int windowHeight = boxWindowExtent(kernelHeight, rows);
    // A 3 x 3 window has area 9, giving shift 0 and scale 3641, about 32768 / 9.
    const BoxNormalization norm = boxNormalization(windowWidth, windowHeight, false);
    const size_t n = static_cast<size_t>(cols);

    // Every row of H is written before any is read, so the full-height buffer needs no zeroing.
    std::vector<uint32_t> accumulator(n, 0u);
    std::vector<uint32_t> windowRow(n);
    std::unique_ptr<uint32_t[]> H(new uint32_t[n * static_cast<size_t>(rows)]);

    for (int y = 0; y < rows; ++y) {
        accumulatePrefixRow(src + static_cast<ptrdiff_t>(y) * srcStep, cols, accumulator.data(),
                            accumulator.data());
        // Row y of H covers source rows 0 to y; unsigned wrap-around cancels in the later
        // differences.
        windowSumRow(accumulator.data(), cols, windowWidth / 2, H.get() + y * n);
    }
    for (int r = 0; r < rows; ++r) {
        // The all-ones mask keeps row y in slot y, since H holds every row.
        verticalWindowMeanRow(H.get(), n, ~0u, rows, r, windowHeight / 2, cols, norm,
                              windowRow.data(), dst + static_cast<ptrdiff_t>(r) * dstStep);
    }
}

}  // namespace duolux
