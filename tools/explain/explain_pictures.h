// The pictures of an explain page, drawn from what one pair call reported.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "report/pair_report.h"

namespace duolux::tools {

// A colour scale: 256 BGR entries, and the same as CSS colour stops for the page's legend.
struct ColourScale {
    cv::Mat lut;  // 256 x 1 CV_8UC3
    std::string cssGradient() const;
};
ColourScale viridisScale();
// Orange for the ambient frame's detail (0), grey for neither (128), blue for the flash's (255).
ColourScale regionScale();

// `values` (CV_8UC1) through the scale; `top` maps to the last entry (values above it saturate).
cv::Mat colourise(const cv::Mat& values, const ColourScale& scale, int top = 255);

// The flash frame (left) and the ambient frame (right) with the matches of one registration
// level: a line from each flash point to its match, green where the match agrees with the fit
// and red where it does not, scaled from level to frame coordinates by `levelScale`. Where the
// level has inlier flags they decide; elsewhere a match agrees when the level's transform puts
// it within `tolerance` level pixels.
cv::Mat drawLevelMatches(const cv::Mat& flashBgr, const cv::Mat& ambientBgr,
                         const LevelFitReport& level, double levelScale, double tolerance,
                         int& agreeing);

// Tiles of `tile` pixels taken alternately from the two pictures (of one size).
cv::Mat checkerboard(const cv::Mat& a, const cv::Mat& b, int tile);

// The rectangle drawn onto a copy of `picture` as a thin dashed-looking frame.
cv::Mat withRectangle(const cv::Mat& picture, const cv::Rect& rect);

// |a - b| of two luma planes, each first scaled to a mean of 128 so that the difference shows
// structure rather than exposure; returned as 8-bit (clipped at 255).
cv::Mat lumaDifference(const cv::Mat& a, const cv::Mat& b);

}  // namespace duolux::tools
