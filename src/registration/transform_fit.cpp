#include "registration/transform_fit.h"

#include <cstdint>

#include "engine/row_pipeline.h"
#include "memory/plane_allocator.h"
#include "registration/registration_pyramid.h"
#include "registration/row_keypoints.h"

namespace duolux {

namespace {

// A level must hold one grid cell: the grid covers all but 6 rows and columns.
constexpr int kMinLevelSide = 7;

bool levelUsable(const cv::Mat& flash, const cv::Mat& ambient, const cv::Mat& lut,
                 const cv::Mat& Hin) {
    return flash.type() == CV_8UC1 && ambient.type() == CV_8UC1 &&
           flash.size() == ambient.size() && flash.rows >= kMinLevelSide &&
           flash.cols >= kMinLevelSide && lut.type() == CV_8UC1 && lut.total() == 256 &&
           Hin.rows == 3 && Hin.cols == 3 && Hin.channels() == 1;
}

}  // namespace

int fitTransformAtLevel(const cv::Mat& flashLevel, const cv::Mat& ambientLevel,
                        const cv::Mat& levelLUT, const cv::Mat& Hin, cv::Mat& Hout,
                        std::vector<cv::Point2f>& points, cv::Mat& inlierMask, FitModel model,
                        LevelFitReport* report) {
    points.clear();
    if (report) {
        *report = LevelFitReport();
        report->model = model;
        report->levelSize = flashLevel.size();
    }
    if (!levelUsable(flashLevel, ambientLevel, levelLUT, Hin)) return 0;

    // Own copy: the keypoint operation reads the prediction while Hout may alias Hin.
    cv::Mat predict;
    Hin.convertTo(predict, CV_64F);
    const KeypointGrid grid = computeKeypointGrid(flashLevel.rows, flashLevel.cols);

    std::vector<cv::Point2f> cellFlash, cellAmbient;
    std::vector<uint8_t> cellMatched;
    {
        cv::Mat equalised;
        inOwnMapping(equalised).create(flashLevel.size(), CV_8UC1);
        RowOpEqHist equalise(flashLevel, equalised, levelLUT);
        RowOpGenKptsPerRow keypoints(&equalise, equalised, flashLevel, ambientLevel, cellFlash,
                                     cellAmbient, cellMatched, predict,
                                     cv::Size(grid.cellsX, grid.cellsY),
                                     cv::Size(grid.lastCellWidth, grid.lastCellHeight),
                                     grid.cellSize);
        RowPipeline pipeline;
        pipeline.append(equalise);
        pipeline.append(keypoints);
        runPipeline(pipeline);
    }

    std::vector<cv::Point2f> ambient;
    for (size_t k = 0; k < cellMatched.size(); ++k) {
        if (cellMatched[k] != 1) continue;
        points.push_back(cellFlash[k]);
        ambient.push_back(cellAmbient[k]);
    }
    const int fitted = fitMatchedPairs(points, ambient, flashLevel.size(), Hout, inlierMask, model);
    if (report) {
        report->fitted = fitted != 0;
        report->flashPoints = points;
        report->ambientPoints = ambient;
        if (model == Homography && inlierMask.rows == static_cast<int>(points.size()))
            report->inliers.assign(inlierMask.datastart, inlierMask.dataend);
    }
    return fitted;
}

}  // namespace duolux
