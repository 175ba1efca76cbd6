// The finishing stage of the output luma: tile equalisation, then an optional sharpening.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Strengths up to this value equalise without sharpening.
constexpr float kMinSharpenStrength = 0.001f;

// Contrast-limited adaptive histogram equalisation of `src` (CV_8UC1) over a 6 x 6 tile grid
// into `dst`, then, when strength > 0.001, subtraction of the Gaussian-smoothed Laplacian with
// weight `strength`. `dst` is created like `src` (kept when it already matches) and may be the
// same Mat as `src`. Frames under 6 rows or 6 columns have empty tiles: they are not equalised
// (dst is a copy of src) and only sharpened. A source of any other type is left alone.
void finishDetail(const cv::Mat& src, cv::Mat& dst, float strength);

// Whether finishDetail equalises `src` by tiles (every tile holds a pixel): only then may it
// stream behind the operation writing `src` (StreamedFinish).
bool hasClaheTiles(const cv::Mat& src);

// The sharpening on its own, in place on `luma` (CV_8UC1), for strength > 0.001.
void sharpenLuma(cv::Mat& luma, float strength);

}  // namespace duolux
