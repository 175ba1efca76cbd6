#include "exposure/exposure_kernels.h"

#include <algorithm>

namespace duolux {

void applyTableRow(const unsigned char* src, int n, const unsigned char* table, unsigned char* dst) {
    for (int x = 0; x < n; ++x) dst[x] = table[src[x]];
}

void equalizeBlockRow(const BlockRows& rows, const unsigned char* ambientMean,
                      const unsigned char* flashMean, int blocks, const uint16_t* gainTable,
                      size_t gainRowStride) {
    for (int j = 0; j < blocks; ++j) {
        const uint16_t* gains = gainTable + flashMean[j] * gainRowStride + 2u * ambientMean[j];
        const uint32_t g0 = gains[0];
        const uint32_t g1 = gains[1];
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const int x = 2 * j + dx;
                const uint32_t f = rows.flashSrc[dy][x];
                const uint32_t a = rows.ambientSrc[dy][x];
                rows.flashDst[dy][x] = static_cast<unsigned char>(std::min(255u, (f * g0) >> 8));
                rows.ambientDst[dy][x] = static_cast<unsigned char>(std::min(255u, (a * g1) >> 8));
            }
        }
    }
}

}  // namespace duolux
