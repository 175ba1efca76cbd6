/*
 * Fits one pyramid level in two steps: matchLevel runs the keypoint rows in a pipeline and
 * compacts their per-cell results into two parallel lists, then fitPairs fits the model and fills
 * the report. The entry points differ in where the corners come from and what runs beside the fit.
 * fitTransformFindingNext leaves a LevelCorners for the next level, which a later
 * fitTransformFromCorners on that level takes over, so the corner search need not wait for the
 * transform. An unusable level stops in beginLevel before matching starts.
 */
#include "registration/transform_fit.h"

#include <cstdint>
#include <utility>

#include "engine/row_pipeline.h"
#include "engine/row_units.h"
#include "memory/plane_allocator.h"
#include "registration/registration_pyramid.h"
#include "registration/row_keypoints.h"

namespace duolux {

namespace {

// A level must hold one grid cell: the grid covers all but 6 rows and columns.
constexpr int kMinLevelSide = 7;

// Hin may have any depth because matchLevel converts it. fitTransformFindingNext passes one plane
// as both flash and ambient, to test a level of which it has only the flash side.
bool levelUsable(const cv::Mat& flash, const cv::Mat& ambient, const cv::Mat& lut,
                 const cv::Mat& Hin) {
    return flash.type() == CV_8UC1 && ambient.type() == CV_8UC1 &&
           flash.size() == ambient.size() && flash.rows >= kMinLevelSide &&
           flash.cols >= kMinLevelSide && lut.type() == CV_8UC1 && lut.total() == 256 &&
           Hin.rows == 3 && Hin.cols == 3 && Hin.channels() == 1;
}

// The level's matched pairs, found with its keypoint grid: corners searched on the equalised
// plane (or taken from `found`) and matched around their prediction through Hin.
void matchLevel(const cv::Mat& flashLevel, const cv::Mat& ambientLevel, const cv::Mat& levelLUT,
                const cv::Mat& Hin, const LevelCorners* found, std::vector<cv::Point2f>& points,
                std::vector<cv::Point2f>& ambient) {
    // Own copy: the keypoint operation reads the prediction while Hout may alias Hin.
    cv::Mat predict;
    // convertTo fills separate storage even when Hin is already CV_64F; a plain cv::Mat assignment
    // would share its data.
    Hin.convertTo(predict, CV_64F);
    const KeypointGrid grid = computeKeypointGrid(flashLevel.rows, flashLevel.cols);
    const cv::Size cells(grid.cellsX, grid.cellsY);
    const cv::Size lastCell(grid.lastCellWidth, grid.lastCellHeight);
    // A default LevelCorners has a 0 x 0 plane and so falls through to the search. The corners are
    // read by cell index, so a grid of 50 x 40 cells needs exactly 2000 of them. Only sizes and
    // type are compared: the caller must pass corners found on this same flash plane and table.
    const bool reuse = found != nullptr && found->equalised.size() == flashLevel.size() &&
                       found->equalised.type() == CV_8UC1 &&
                       found->corners.size() == size_t(grid.cellsX) * size_t(grid.cellsY);

    std::vector<cv::Point2f> cellFlash, cellAmbient;
    std::vector<uint8_t> cellMatched;
    if (reuse) {
        RowOpGenKptsPerRow keypoints(nullptr, found->equalised, flashLevel, ambientLevel,
                                     cellFlash, cellAmbient, cellMatched, predict, cells,
                                     lastCell, grid.cellSize);
        // Only the pointer is kept, so `found` must stay alive and unchanged until runPipeline
        // returns.
        keypoints.foundCorners = found->corners.data();
        RowPipeline pipeline;
        pipeline.append(keypoints);
        runPipeline(pipeline);
    } else {
        cv::Mat equalised;
        inOwnMapping(equalised).create(flashLevel.size(), CV_8UC1);
        RowOpEqHist equalise(flashLevel, equalised, levelLUT);
        // With equalise as its producer, a row of cells waits for the equalised rows its windows
        // read.
        RowOpGenKptsPerRow keypoints(&equalise, equalised, flashLevel, ambientLevel, cellFlash,
                                     cellAmbient, cellMatched, predict, cells, lastCell,
                                     grid.cellSize);
        RowPipeline pipeline;
        pipeline.append(equalise);
        pipeline.append(keypoints);
        runPipeline(pipeline);
    }
    // Cell order is kept and both lists grow together, so points[n] and ambient[n] stay one pair:
    // flags 1, 0, 1 give the pairs of cells 0 and 2. The lists are appended to, so they must
    // arrive empty.
    for (size_t k = 0; k < cellMatched.size(); ++k) {
        if (cellMatched[k] != 1) continue;
        points.push_back(cellFlash[k]);
        ambient.push_back(cellAmbient[k]);
    }
}

// Clears the outputs and starts the report; false when the level cannot be fitted.
bool beginLevel(const cv::Mat& flashLevel, const cv::Mat& ambientLevel, const cv::Mat& levelLUT,
                const cv::Mat& Hin, std::vector<cv::Point2f>& points, FitModel model,
                LevelFitReport* report) {
    // Cleared before the usability test, so a rejected level does not hand back the matches of an
    // earlier call.
    points.clear();
    if (report) {
        *report = LevelFitReport();
        report->model = model;
        report->levelSize = flashLevel.size();
    }
    return levelUsable(flashLevel, ambientLevel, levelLUT, Hin);
}

int fitPairs(const std::vector<cv::Point2f>& points, const std::vector<cv::Point2f>& ambient,
             cv::Size level, cv::Mat& Hout, cv::Mat& inlierMask, FitModel model,
             LevelFitReport* report) {
    const int fitted = fitMatchedPairs(points, ambient, level, Hout, inlierMask, model);
    if (report) {
        report->fitted = fitted != 0;
        report->flashPoints = points;
        report->ambientPoints = ambient;
        // With fewer than 5 pairs fitMatchedPairs returns without touching inlierMask; the row
        // count keeps a longer mask from an earlier call out of the report.
        if (model == Homography && inlierMask.rows == static_cast<int>(points.size()))
            report->inliers.assign(inlierMask.datastart, inlierMask.dataend);
    }
    return fitted;
}

}  // namespace

int fitTransformAtLevel(const cv::Mat& flashLevel, const cv::Mat& ambientLevel,
                        const cv::Mat& levelLUT, const cv::Mat& Hin, cv::Mat& Hout,
                        std::vector<cv::Point2f>& points, cv::Mat& inlierMask, FitModel model,
                        LevelFitReport* report) {
    return fitTransformFromCorners(flashLevel, ambientLevel, levelLUT, Hin, Hout, points,
                                   inlierMask, model, LevelCorners(), report);
}

int fitTransformFromCorners(const cv::Mat& flashLevel, const cv::Mat& ambientLevel,
                            const cv::Mat& levelLUT, const cv::Mat& Hin, cv::Mat& Hout,
                            std::vector<cv::Point2f>& points, cv::Mat& inlierMask,
                            FitModel model, const LevelCorners& found, LevelFitReport* report) {
    if (!beginLevel(flashLevel, ambientLevel, levelLUT, Hin, points, model, report)) return 0;
    std::vector<cv::Point2f> ambient;
    matchLevel(flashLevel, ambientLevel, levelLUT, Hin, &found, points, ambient);
    return fitPairs(points, ambient, flashLevel.size(), Hout, inlierMask, model, report);
}

int fitTransformFindingNext(const cv::Mat& flashLevel, const cv::Mat& ambientLevel,
                            const cv::Mat& levelLUT, const cv::Mat& Hin, cv::Mat& Hout,
                            std::vector<cv::Point2f>& points, cv::Mat& inlierMask,
                            FitModel model, const cv::Mat& nextFlash, const cv::Mat& nextLUT,
                            LevelCorners& next, LevelFitReport* report) {
    // Reset first, so that an early return leaves it empty and fitTransformFromCorners searches
    // that level itself.
    next = LevelCorners();
    if (!beginLevel(flashLevel, ambientLevel, levelLUT, Hin, points, model, report)) return 0;
    std::vector<cv::Point2f> ambient;
    matchLevel(flashLevel, ambientLevel, levelLUT, Hin, nullptr, points, ambient);

    int fitted = 0;
    // One unit without a producer, free to run beside the next level's rows. It writes `fitted`
    // and the outputs through references, so they may be read only after runPipeline returns.
    RowOpUnits fit(nullptr, 1, [&](unsigned) {
        fitted = fitPairs(points, ambient, flashLevel.size(), Hout, inlierMask, model, report);
    });
    RowPipeline pipeline;
    // The next level cannot be prepared, but this level's fit must still run. Hin already passed
    // this test in beginLevel, so only the next plane and table decide here.
    if (!levelUsable(nextFlash, nextFlash, nextLUT, Hin)) {
        pipeline.append(fit);
        runPipeline(pipeline);
        return fitted;
    }
    const KeypointGrid grid = computeKeypointGrid(nextFlash.rows, nextFlash.cols);
    inOwnMapping(next.equalised).create(nextFlash.size(), CV_8UC1);
    RowOpEqHist equalise(nextFlash, next.equalised, nextLUT);
    RowOpCellCorners corners(&equalise, next.equalised, cv::Size(grid.cellsX, grid.cellsY),
                             cv::Size(grid.lastCellWidth, grid.lastCellHeight), grid.cellSize);
    pipeline.append(equalise);
    pipeline.append(corners);
    // Last, so that the first worker to look takes it: the workers look at the operations
    // from the end of the pipeline, and the fit is the longest unit of the run.
    pipeline.append(fit);
    runPipeline(pipeline);
    // Moved out only after the run, since the workers fill the list until then.
    next.corners = std::move(corners.corners);
    return fitted;
}

}  // namespace duolux
