#include "exposure/exposure_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/row_pipeline.h"
#include "engine/row_units.h"

namespace duolux {

cv::Mat makeLiftLUT(const double params[2]) {
    const double b = params[0];
    const double l = params[1];
    cv::Mat lut(256, 1, CV_8UC1);
    for (int i = 0; i < 256; ++i) {
        const double x = static_cast<double>(i);
        const double v = x <= b ? (1.0 - std::pow((l - x) / l, 6.0)) * l
                                : x + (l - b) / std::pow(255.0 - b, 5.0) * std::pow(255.0 - x, 5.0);
        // Truncation toward zero; the clamp only matters for curves that leave 0 ... 255.
        const int entry = static_cast<int>(std::max(0.0, std::min(255.0, v)));
        lut.at<uint8_t>(i, 0) = static_cast<uint8_t>(entry);
    }
    return lut;
}

cv::Mat makeIdentityLUT() {
    cv::Mat lut(256, 1, CV_8UC1);
    for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i, 0) = static_cast<uint8_t>(i);
    return lut;
}

namespace {

constexpr unsigned kGainUnits = 16;  // bands of 16 rows built at once

void fillGainRows(cv::Mat& lut, int from, int to) {
    for (int F = from; F < to; ++F) {
        cv::Vec2w* row = lut.ptr<cv::Vec2w>(F);
        for (int A = 0; A < 256; ++A) {
            // The offsets 32 and 39 keep s slightly below 1 for equal means, so equal means
            // still lift the ambient a little and lower the flash.
            const float s = static_cast<float>(32 + F) / static_cast<float>(39 + A);
            const float e = static_cast<float>(0.25 * std::exp(static_cast<double>(-s) / 5.5));
            const float g = powf(s, e);
            const unsigned g0 = static_cast<unsigned>(256.0 / static_cast<double>(g) + 0.5);
            const unsigned g1 = static_cast<unsigned>(static_cast<double>(256.0f * g) + 0.5);
            row[A] = cv::Vec2w(static_cast<uint16_t>(g0), static_cast<uint16_t>(g1));
        }
    }
}

}  // namespace

cv::Mat makeGainLUT() {
    // 65536 entries of an exponential and a power each: the first call of a process would
    // wait milliseconds for them on one thread, so bands of rows are built on the workers.
    cv::Mat lut(256, 256, CV_16UC2);
    RowOpUnits bands(nullptr, kGainUnits, [&lut](unsigned unit) {
        const int rows = 256 / static_cast<int>(kGainUnits);
        fillGainRows(lut, static_cast<int>(unit) * rows, static_cast<int>(unit + 1) * rows);
    });
    RowPipeline pipeline;
    pipeline.append(bands);
    runPipeline(pipeline);
    return lut;
}

}  // namespace duolux
