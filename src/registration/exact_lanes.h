// Vector lane operations that must equal their scalar counterparts bit for bit.
#pragma once

#include <opencv2/core/hal/intrin.hpp>

// 1 where float lanes divide with IEEE rounding (SSE, AArch64 NEON); ARMv7 NEON has no vector
// division, and the universal operator refines an estimate there instead.
#if CV_SIMD128 && !(CV_NEON && !(defined(__aarch64__) || defined(_M_ARM64)))
#define DUOLUX_LANE_DIVISION 1
#else
#define DUOLUX_LANE_DIVISION 0
#endif

namespace duolux {

#if CV_SIMD128
// The correctly rounded quotients n / d of four lanes; without lane division each lane is
// divided by the scalar unit.
inline cv::v_float32x4 exactQuotient(const cv::v_float32x4& n, const cv::v_float32x4& d) {
#if DUOLUX_LANE_DIVISION
    return n / d;
#else
    float num[4], den[4];
    cv::v_store(num, n);
    cv::v_store(den, d);
    for (int i = 0; i < 4; ++i) num[i] = num[i] / den[i];
    return cv::v_load(num);
#endif
}
#endif

}  // namespace duolux
