// Gaussian pyramids of the two frames and nearest-neighbour pyramids of the weight maps.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "engine/row_pipeline.h"

namespace duolux {

// Level 0 is the plane handed in (a header sharing its pixels); level k + 1 has (rows + 1) / 2
// rows and (cols + 1) / 2 columns of level k and owns its buffer.
using Pyramid = std::vector<cv::Mat>;

// The size of the level after one of `size`.
inline cv::Size nextLevelSize(cv::Size size) {
    return cv::Size((size.width + 1) / 2, (size.height + 1) / 2);
}

// Builds the luma pyramids (n levels) and the VU pyramids (n - 1 levels, VU level k of the size
// of luma level k + 1) of both frames in one streamed run. The pyramids are cleared first. An n
// below 2 is taken as 2. Planes of any non-empty size are handled; below 3 rows or columns a
// level is filtered with the same mirrored taps (no read leaves the plane).
// Returns false, leaving the four pyramids empty, unless the two luma planes are non-empty
// CV_8UC1 planes of one size and the two VU planes CV_8UC2 planes of ((rows + 1) / 2,
// (cols + 1) / 2) of it (half the size for the even sizes of NV21). The operations of
// `alongside`, when given, run in the same run beside the pyramid chain (they must not touch
// the pyramids), and have all completed when the call returns true.
bool imagePyramidInputsValid(const cv::Mat& ambientY, const cv::Mat& ambientVU,
                             const cv::Mat& flashY, const cv::Mat& flashVU);
bool buildImagePyramids(const cv::Mat& ambientY, const cv::Mat& ambientVU, const cv::Mat& flashY,
                        const cv::Mat& flashVU, Pyramid& ambientYPyr, Pyramid& ambientVUPyr,
                        Pyramid& flashYPyr, Pyramid& flashVUPyr, int n,
                        RowPipeline* alongside = nullptr);

// One level of a weight pyramid, read in place from the plane it samples: row y of the level is
// row y * step of `plane`, and column x of that row is its column x * step. Each level of a
// nearest-neighbour pyramid keeps the even rows and columns of the one before it, so level k
// holds rows and columns 0, 2^k, 2 * 2^k, ... of level 0, and (n + 1) / 2 applied k times is
// their count, the ceiling of n / 2^k: the levels need no buffers of their own.
struct WeightLevel {
    cv::Mat plane;  // CV_8UC1
    int step = 1;
    cv::Size size;  // of the level

    const uint8_t* row(int y) const { return plane.ptr<uint8_t>(y * step); }
    uint8_t at(int y, int x) const { return row(y)[x * step]; }
    // Whether `plane` holds every sample of the level.
    bool fits() const;
};

using WeightPyramid = std::vector<WeightLevel>;

// Makes the m-level nearest-neighbour pyramid of a CV_8UC1 map (level 0 the map, each later level
// the even rows and columns of the one before), as levels sampling the map. The pyramid is
// cleared first; m below 1 is taken as 1 (the map alone). The levels share the map's pixels.
void buildWeightPyramid(const cv::Mat& map, WeightPyramid& pyramid, int m);

// Gives `level` a plane of its own, of its size, with every value `value`.
void fillWeightLevel(WeightLevel& level, uint8_t value);

}  // namespace duolux
