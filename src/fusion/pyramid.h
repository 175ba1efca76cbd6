// Gaussian pyramids of the two frames and nearest-neighbour pyramids of the weight maps.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace duolux {

// Level 0 is the plane handed in (a header sharing its pixels); level k + 1 has (rows + 1) / 2
// rows and (cols + 1) / 2 columns of level k and owns its buffer.
using Pyramid = std::vector<cv::Mat>;

// Builds the luma pyramids (n levels) and the VU pyramids (n - 1 levels, VU level k of the size
// of luma level k + 1) of both frames in one streamed run. The pyramids are cleared first. An n
// below 2 is taken as 2. Planes of any non-empty size are handled; below 3 rows or columns a
// level is filtered with the same mirrored taps (no read leaves the plane).
// Returns false, leaving the four pyramids empty, unless the two luma planes are non-empty
// CV_8UC1 planes of one size and the two VU planes CV_8UC2 planes of ((rows + 1) / 2,
// (cols + 1) / 2) of it (half the size for the even sizes of NV21).
bool imagePyramidInputsValid(const cv::Mat& ambientY, const cv::Mat& ambientVU,
                             const cv::Mat& flashY, const cv::Mat& flashVU);
bool buildImagePyramids(const cv::Mat& ambientY, const cv::Mat& ambientVU, const cv::Mat& flashY,
                        const cv::Mat& flashVU, Pyramid& ambientYPyr, Pyramid& ambientVUPyr,
                        Pyramid& flashYPyr, Pyramid& flashVUPyr, int n);

// Builds an m-level pyramid of a CV_8UC1 map by 2:1 subsampling (even rows and columns kept,
// no filtering). The pyramid is cleared first; m below 1 is taken as 1 (the map alone).
void buildWeightPyramid(const cv::Mat& map, Pyramid& pyramid, int m);

}  // namespace duolux
