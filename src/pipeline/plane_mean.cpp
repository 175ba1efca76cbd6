#include "pipeline/plane_mean.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/row_pipeline.h"
#include "engine/row_units.h"

namespace duolux {

namespace {

constexpr unsigned kSumUnits = 16;  // bands of rows summed at once

// The exact sum of the rows from ... to - 1: cv::sum adds the 8-bit values in integers and
// hands the total over as a double, exact below 2^53.
uint64_t sumRows(const cv::Mat& plane, int from, int to) {
    if (from >= to) return 0;
    return static_cast<uint64_t>(cv::sum(plane.rowRange(from, to))[0]);
}

}  // namespace

double planeMean(const cv::Mat& plane) {
    if (plane.type() != CV_8UC1 || plane.empty()) return cv::mean(plane)[0];
    std::vector<uint64_t> sums(kSumUnits, 0);
    const int rows = plane.rows;
    RowOpUnits bands(nullptr, kSumUnits, [&](unsigned unit) {
        const int from = static_cast<int>(int64_t(rows) * unit / kSumUnits);
        const int to = static_cast<int>(int64_t(rows) * (unit + 1) / kSumUnits);
        sums[unit] = sumRows(plane, from, to);
    });
    RowPipeline pipeline;
    pipeline.append(bands);
    runPipeline(pipeline);
    uint64_t total = 0;
    for (uint64_t s : sums) total += s;
    return meanOfPixelSum(total, plane.total());
}

double meanOfPixelSum(uint64_t sum, size_t pixels) {
    return static_cast<double>(sum) * (1.0 / static_cast<double>(pixels));
}

}  // namespace duolux
