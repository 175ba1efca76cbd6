#include "registration/refine_corner.h"

namespace duolux {

namespace {

constexpr int kReach = 5;     // pixels read on each side of the point
constexpr int kGrid = 9;      // gradient products per side
constexpr int kCandidates = 5;

// 1 4 6 4 1 over five values starting at p[0], stepping by `step`, in 32 bits.
inline int32_t binomial5(const int32_t* p, int step) {
    return p[0] + 4 * p[step] + 6 * p[2 * step] + 4 * p[3 * step] + p[4 * step];
}

// The same sum wrapped to 16 bits and read back as signed.
inline int32_t binomial5Wrapped16(const int32_t* p, int step) {
    return static_cast<int16_t>(static_cast<uint16_t>(binomial5(p, step)));
}

}  // namespace

int relocateCorner(const uint8_t* data, int width, int height, int stride, int x, int y,
                   unsigned* cornerX, unsigned* cornerY, int32_t* response) {
    if (data == nullptr) return 0;
    const long long rowStep = stride == 0 ? width : stride;
    // 64-bit bounds, so that points near the integer limit cannot wrap into the plane.
    if (x < kReach || y < kReach || static_cast<long long>(x) + kReach + 1 > width ||
        static_cast<long long>(y) + kReach + 1 > height)
        return 0;

    // Products of the 9 x 9 gradients around (x, y), row-major from (x - 4, y - 4).
    int32_t pxx[kGrid * kGrid], pyy[kGrid * kGrid], pxy[kGrid * kGrid];
    for (int v = 0; v < kGrid; ++v) {
        const uint8_t* row = data + (y - 4 + v) * rowStep + (x - 4);
        for (int u = 0; u < kGrid; ++u) {
            const int gx = (row[u - 1] - row[u + 1]) >> 1;
            const int gy = (row[u - rowStep] - row[u + rowStep]) >> 1;
            pxx[v * kGrid + u] = static_cast<int16_t>(gx * gx);
            pyy[v * kGrid + u] = static_cast<int16_t>(gy * gy);
            pxy[v * kGrid + u] = static_cast<int16_t>(gx * gy);
        }
    }

    int32_t best = -1;
    unsigned bestX = 0, bestY = 0;
    for (int r = 0; r < kCandidates; ++r) {
        // Vertical sums of candidate row y - 2 + r over product rows r ... r + 4.
        int32_t vxx[kGrid], vyy[kGrid], vxy[kGrid];
        for (int u = 0; u < kGrid; ++u) {
            vxx[u] = binomial5Wrapped16(&pxx[r * kGrid + u], kGrid);
            vyy[u] = binomial5Wrapped16(&pyy[r * kGrid + u], kGrid);
            vxy[u] = binomial5Wrapped16(&pxy[r * kGrid + u], kGrid);
        }
        for (int c = 0; c < kCandidates; ++c) {
            const int32_t sxx = binomial5(&vxx[c], 1) >> 8;
            const int32_t syy = binomial5(&vyy[c], 1) >> 8;
            const int32_t sxy = binomial5(&vxy[c], 1) >> 8;
            const int32_t trace = sxx + syy;
            const int32_t harris = sxx * syy - sxy * sxy - ((trace * trace) >> 4);
            if (harris > best) {
                best = harris;
                bestX = static_cast<unsigned>(x - 2 + c);
                bestY = static_cast<unsigned>(y - 2 + r);
            }
        }
    }
    if (best < 0) return 0;
    *cornerX = bestX;
    *cornerY = bestY;
    *response = best;
    return 1;
}

}  // namespace duolux
