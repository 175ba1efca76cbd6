#include "pipeline/fuse_frames.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/row_units.h"
#include "fusion/fuse_laplacian_pyramids.h"
#include "fusion/fusion_weights.h"
#include "fusion/pyramid.h"
#include "memory/plane_allocator.h"
#include "resize/enlarge_ops.h"
#include "resize/resize_image.h"

namespace duolux {

namespace {

constexpr int kAnalysisColumns = 200;

}  // namespace

int fusionLevelCount(int smallerSide) {
    if (smallerSide <= 16) return 2;
    int n = 3;
    while ((int64_t(1) << (n + 2)) < smallerSide) ++n;
    return n;
}

// A frame more than 200 times wider than tall would give no analysis row; one row keeps the
// weight maps defined (they are then uniform).
int analysisRows(int rows, int cols) { return std::max(kAnalysisColumns * rows / cols, 1); }

bool fuseFrames(const cv::Mat& ambientY, const cv::Mat& ambientVU, const cv::Mat& flashY,
                const cv::Mat& flashVU, cv::Mat& outY, cv::Mat& outVU, float weightScale,
                float ratioScale, float fuseGain, PairReport* report,
                const FusedRowsConsumer* fusedRowsConsumer) {
    if (!isFusableSize(ambientY.rows, ambientY.cols)) return false;
    StageClock clock(report ? &report->times : nullptr);
    const int n = fusionLevelCount(std::min(ambientY.rows, ambientY.cols));
    if (report) report->levelCount = n;
    // The weight maps are computed on small copies of the two luma planes, beside the image
    // pyramids in the same run: the copies' integer reduction streams over the workers, one
    // unit for each plane finishes its copy, two units take the maps' two measures and one
    // builds the maps (small, of a fixed size); their enlargement to the size of pyramid
    // level 1 streams over the workers again. The units' laps are kept apart and added after
    // the run.
    const cv::Size analysisSize(kAnalysisColumns, analysisRows(ambientY.rows, ambientY.cols));
    const cv::Size level1 = nextLevelSize(ambientY.size());
    cv::Mat ambientSmall, flashSmall, analysisPlanes[2];
    AreaResizePair analysisCopies(ambientY, flashY, analysisSize, ambientSmall, flashSmall);
    std::vector<StageTime> analysisTimes[2];
    RowOpUnits copies(analysisCopies.reduction(), 2, [&](unsigned plane) {
        StageClock unitClock(report ? &analysisTimes[plane] : nullptr);
        analysisCopies.finish(plane);
        unitClock.lap("analysis resize");
        analysisPlane(plane == 0 ? ambientSmall : flashSmall, analysisPlanes[plane]);
    });
    const cv::Mat& ambientPlane = analysisPlanes[0];
    const cv::Mat& flashPlane = analysisPlanes[1];
    cv::Mat ratioMask, structureMarks;
    std::vector<StageTime> measureTimes[2];
    RowOpUnits measures(&copies, 2, [&](unsigned measure) {
        if (!fusionWeightsComparable(analysisSize)) return;
        StageClock unitClock(report ? &measureTimes[measure] : nullptr);
        if (measure == 0)
            fusionRatioMask(flashPlane, ambientPlane, ratioMask);
        else
            fusionStructureMarks(flashPlane, ambientPlane, structureMarks);
        unitClock.lap("weight analysis");
    });
    cv::Mat mismatchMap, regionMap, agreementLevel1, regionLevel1;
    std::vector<StageTime> weightTimes;
    std::unique_ptr<EnlargeLinearNearest> enlarge;
    RowOpUnits weights(&measures, 1, [&](unsigned) {
        StageClock unitClock(report ? &weightTimes : nullptr);
        fusionWeightMaps(flashPlane, ambientPlane, ratioMask, structureMarks, mismatchMap,
                         regionMap);
        for (cv::Mat* m : {&analysisPlanes[0], &analysisPlanes[1], &ratioMask, &structureMarks})
            m->release();
        // Agreement is the inverted mismatch; both maps go to the size of pyramid level 1,
        // bilinear and nearest.
        mismatchMap.convertTo(mismatchMap, CV_8U, 1.0, 0.0);
        regionMap.convertTo(regionMap, CV_8U, 1.0, 0.0);
        if (report) {
            report->mismatchMap = mismatchMap.clone();
            report->regionMap = regionMap.clone();
        }
        cv::subtract(cv::Scalar(255.0), mismatchMap, mismatchMap);
        if (enlarge) {
            enlarge->start(mismatchMap, regionMap, agreementLevel1, regionLevel1);
        } else {
            cv::resize(mismatchMap, inOwnMapping(agreementLevel1), level1, 0.0, 0.0,
                       cv::INTER_LINEAR);
            cv::resize(regionMap, inOwnMapping(regionLevel1), level1, 0.0, 0.0,
                       cv::INTER_NEAREST);
        }
        mismatchMap.release();
        regionMap.release();
        unitClock.lap("weight analysis");
    });
    // Frames narrower than about 400 columns have level 1 no larger than their copies.
    if (EnlargeLinearNearest::handles(analysisSize, level1))
        enlarge = std::make_unique<EnlargeLinearNearest>(&weights, analysisSize, level1);
    RowPipeline analysis;
    if (analysisCopies.reduction() != nullptr) analysis.append(*analysisCopies.reduction());
    analysis.append(copies);
    analysis.append(measures);
    analysis.append(weights);
    if (enlarge) {
        analysis.append(enlarge->columns());
        analysis.append(enlarge->rows());
    }

    Pyramid ambientYPyr, ambientVUPyr, flashYPyr, flashVUPyr;
    if (!buildImagePyramids(ambientY, ambientVU, flashY, flashVU, ambientYPyr, ambientVUPyr,
                            flashYPyr, flashVUPyr, n, &analysis))
        return false;
    clock.lap("image pyramids");
    if (report) {
        // The two copies ran at once: the longer of the two stands for both. The enlargement
        // of the maps ran in rows, inside the pyramids' time.
        const double copyTimes[2] = {
            analysisTimes[0].empty() ? 0.0 : analysisTimes[0][0].milliseconds,
            analysisTimes[1].empty() ? 0.0 : analysisTimes[1][0].milliseconds};
        report->times.push_back({"analysis resize", std::max(copyTimes[0], copyTimes[1])});
        // The same for the two measures, which the maps' own lap follows.
        const double measureTime =
            std::max(measureTimes[0].empty() ? 0.0 : measureTimes[0][0].milliseconds,
                     measureTimes[1].empty() ? 0.0 : measureTimes[1][0].milliseconds);
        report->times.push_back({"weight analysis", measureTime});
        report->times.insert(report->times.end(), weightTimes.begin(), weightTimes.end());
        clock.restart();
    }
    WeightPyramid agreementPyr, regionPyr;
    buildWeightPyramid(agreementLevel1, agreementPyr, n - 1);
    buildWeightPyramid(regionLevel1, regionPyr, n - 1);
    // The coarsest level blends by the exposure tables alone.
    fillWeightLevel(agreementPyr.back(), 255);
    clock.lap("weight pyramids");

    const bool fused = fuseLaplacianPyramids(ambientYPyr, ambientVUPyr, flashYPyr, flashVUPyr,
                                             agreementPyr, regionPyr, outY, outVU, weightScale,
                                             ratioScale, fuseGain,
                                             report ? &report->level0Weights : nullptr,
                                             fusedRowsConsumer);
    clock.lap("pyramid blend");
    return fused;
}

}  // namespace duolux
