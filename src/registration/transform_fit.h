// One level of the coarse registration: keypoints matched on the level, then a model fit.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "registration/fast9.h"
#include "registration/transform_models.h"
#include "report/pair_report.h"

namespace duolux {

// Equalises the flash level through `levelLUT`, finds one FAST-9 keypoint per grid cell,
// matches it into the ambient level around its prediction through Hin, and fits `model` to
// the matched pairs. `points` always receives the matched flash positions of this call (in
// cell order). On success returns 1 and writes the fitted transform (3 x 3 CV_64F, level
// coordinates) into Hout, which may be Hin itself; on failure returns 0 and leaves Hout as it
// was. The homography model also writes `inlierMask` (n x 1 CV_8UC1) when there were at least
// 5 matches. Levels that are not CV_8UC1 planes of one size of at least 7 x 7 (the smallest
// that holds one grid cell), a table of other than 256 entries or a Hin that is not 3 x 3 give
// no matches and fail. With `report`, the matched pairs, the inlier flags and the outcome are
// copied into it.
int fitTransformAtLevel(const cv::Mat& flashLevel, const cv::Mat& ambientLevel,
                        const cv::Mat& levelLUT, const cv::Mat& Hin, cv::Mat& Hout,
                        std::vector<cv::Point2f>& points, cv::Mat& inlierMask, FitModel model,
                        LevelFitReport* report = nullptr);

// A level's equalised flash plane and the strongest corner of each cell of its grid, found
// before the transform that predicts its matches is known. Empty when the level was not
// usable.
struct LevelCorners {
    cv::Mat equalised;
    std::vector<CellCorner> corners;
};

// fitTransformAtLevel, with the next level's equalisation and corner search on the workers
// beside this level's fit: the fit takes one worker, the others equalise `nextFlash` through
// `nextLUT` and find its corners into `next`, for fitTransformFromCorners.
int fitTransformFindingNext(const cv::Mat& flashLevel, const cv::Mat& ambientLevel,
                            const cv::Mat& levelLUT, const cv::Mat& Hin, cv::Mat& Hout,
                            std::vector<cv::Point2f>& points, cv::Mat& inlierMask,
                            FitModel model, const cv::Mat& nextFlash, const cv::Mat& nextLUT,
                            LevelCorners& next, LevelFitReport* report = nullptr);

// fitTransformAtLevel on corners found before by fitTransformFindingNext on this level's
// flash plane and table: the keypoint rows only match them. Corners that do not belong to the
// level's grid (an empty `found`, for one) are searched again.
int fitTransformFromCorners(const cv::Mat& flashLevel, const cv::Mat& ambientLevel,
                            const cv::Mat& levelLUT, const cv::Mat& Hin, cv::Mat& Hout,
                            std::vector<cv::Point2f>& points, cv::Mat& inlierMask,
                            FitModel model, const LevelCorners& found,
                            LevelFitReport* report = nullptr);

}  // namespace duolux
