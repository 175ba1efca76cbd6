// The fusion branch of the pipeline: pyramids, weight maps and the Laplacian blend.
#pragma once

#include <opencv2/core.hpp>

#include "fusion/fuse_laplacian_pyramids.h"
#include "report/pair_report.h"

namespace duolux {

// Number of luma pyramid levels for a frame whose smaller side is `smallerSide`: 2 up to 16,
// otherwise the smallest n >= 3 with 2^(n+2) >= smallerSide.
int fusionLevelCount(int smallerSide);

// Rows of the 200-column analysis copies of a frame of `rows` x `cols` (at least 1).
int analysisRows(int rows, int cols);

// Fuses the registered ambient planes with the flash planes (all of one narrowed size) into
// the output views. Returns false, writing nothing, when the frames are too small to fuse.
// With `report`, the level count, the weight maps, the level-0 weights and the step times are
// written into it.
bool fuseFrames(const cv::Mat& ambientY, const cv::Mat& ambientVU, const cv::Mat& flashY,
                const cv::Mat& flashVU, cv::Mat& outY, cv::Mat& outVU, float weightScale,
                float ratioScale, float fuseGain, PairReport* report = nullptr,
                const FusedRowsConsumer* fusedRowsConsumer = nullptr);

}  // namespace duolux
