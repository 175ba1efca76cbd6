/*
 * Fuses two image pyramids by checking their geometry and then building one chain of row
 * operations, from the coarsest level down to level 0. Each recursive call appends its operation,
 * passes it on as the producer of the next finer one, and moves the running reconstruction handles
 * in the shared chain state forward. The deepest call runs the whole pipeline, so nothing is
 * computed until every level has been appended.
 */
#include "fusion/fuse_laplacian_pyramids.h"

#include <algorithm>

#include "fusion/fuse_ops.h"

namespace duolux {

namespace {

// Halving rounds up, so a side of 17 gives 9 while 16 gives only 8.
constexpr int kMinFusableSide = 17;

}  // namespace

bool isFusableSize(int rows, int cols) { return std::min(rows, cols) >= kMinFusableSide; }

void addFusionLevel(int level, RowOperationBase* producer, FusionChain& chain) {
    const int a = level;
    const int coarsest = static_cast<int>(chain.ambY.size()) - 1;
    if (a == 0) {
        RowOp1ChFuseLapPyr fuse(producer, chain.ambY[0], chain.ambY[1], chain.flashY[0],
                                chain.flashY[1], chain.agreement[0], chain.region[0],
                                chain.reconY, chain.fuseGain, chain.fusedY, chain.tables,
                                chain.level0Weights);
        chain.pipeline.append(fuse);
        // An empty std::function would throw when called, hence the second test. The call sits
        // between append and run so that added operations can follow the fused rows.
        if (chain.fusedRowsConsumer != nullptr && *chain.fusedRowsConsumer)
            (*chain.fusedRowsConsumer)(fuse, chain.pipeline);
        runPipeline(chain.pipeline);
        return;
    }
    // VU level a - 1 has the size of luma level a, so chroma is finished at level 1 and goes
    // straight to the output; level 0 handles luma only.
    cv::Mat& vuOut = a == 1 ? chain.fusedVU : chain.reconVU;
    FrameLevels ambient{chain.ambY[a], chain.ambVU[a - 1], {}, {}};
    FrameLevels flash{chain.flashY[a], chain.flashVU[a - 1], {}, {}};
    // These header copies keep the coarser planes referenced while the operation's constructor
    // points the chain's handles at new buffers.
    cv::Mat prevY = chain.reconY, prevVU = chain.reconVU;
    if (a == coarsest) {
        makeZeroLevel(chain.ambY[a], prevY, prevVU);
        ambient.coarseY = flash.coarseY = prevY;
        ambient.coarseVU = flash.coarseVU = prevVU;
    } else {
        // The VU index lags the luma index by one: at a = 2 the coarser planes are luma level 3
        // and VU level 2.
        ambient.coarseY = chain.ambY[a + 1];
        ambient.coarseVU = chain.ambVU[a];
        flash.coarseY = chain.flashY[a + 1];
        flash.coarseVU = chain.flashVU[a];
    }
    RowOpYUVFuseLapPyr fuse(producer, ambient, flash, chain.agreement[a - 1], chain.region[a - 1],
                            prevY, prevVU, chain.reconY, vuOut, a == 1, chain.tables);
    chain.pipeline.append(fuse);
    addFusionLevel(a - 1, &fuse, chain);
}

bool fusionInputsValid(const Pyramid& ambYPyr, const Pyramid& ambVUPyr, const Pyramid& flashYPyr,
                       const Pyramid& flashVUPyr, const WeightPyramid& agreementPyr,
                       const WeightPyramid& regionPyr, const cv::Mat& fusedY,
                       const cv::Mat& fusedVU) {
    const size_t levels = ambYPyr.size();
    // A single level would send the recursion straight to level 0, which reads luma level 1.
    if (levels < 2 || flashYPyr.size() != levels || ambVUPyr.size() + 1 != levels ||
        flashVUPyr.size() + 1 != levels || agreementPyr.size() + 1 != levels ||
        regionPyr.size() + 1 != levels)
        return false;
    auto is = [](const cv::Mat& m, cv::Size size, int type) {
        return m.size() == size && m.type() == type;
    };
    auto weightLevelIs = [](const WeightLevel& level, cv::Size size) {
        return level.size == size && level.fits();
    };
    cv::Size size = ambYPyr[0].size();
    if (size.area() == 0 || !is(fusedY, size, CV_8UC1)) return false;
    for (size_t k = 0; k < levels; ++k) {
        if (!is(ambYPyr[k], size, CV_8UC1) || !is(flashYPyr[k], size, CV_8UC1)) return false;
        // A luma width of 33 gives 17 here, which VU and weight level k must match before luma
        // level k + 1 is tested against it.
        size = cv::Size((size.width + 1) / 2, (size.height + 1) / 2);  // of luma level k + 1
        if (k + 1 == levels) break;
        if (!is(ambVUPyr[k], size, CV_8UC2) || !is(flashVUPyr[k], size, CV_8UC2) ||
            !weightLevelIs(agreementPyr[k], size) || !weightLevelIs(regionPyr[k], size))
            return false;
    }
    // Level 0 serves the finest fusion level, which doubles it and reads it densely.
    if (agreementPyr[0].step != 1 || regionPyr[0].step != 1) return false;
    return is(fusedVU, ambVUPyr[0].size(), CV_8UC2);
}

bool fuseLaplacianPyramids(const Pyramid& ambYPyr, const Pyramid& ambVUPyr,
                           const Pyramid& flashYPyr, const Pyramid& flashVUPyr,
                           const WeightPyramid& agreementPyr, const WeightPyramid& regionPyr,
                           cv::Mat& fusedY, cv::Mat& fusedVU, float weightScale, float ratioScale,
                           float fuseGain, cv::Mat* level0Weights,
                           const FusedRowsConsumer* fusedRowsConsumer) {
    if (!fusionInputsValid(ambYPyr, ambVUPyr, flashYPyr, flashVUPyr, agreementPyr, regionPyr,
                           fusedY, fusedVU))
        return false;
    // This local owner keeps the tables alive for the run, since the chain and its operations hold
    // plain references.
    const std::shared_ptr<const FusionWeightTables> tables =
        sharedWeightTables(weightScale, ratioScale);
    FusionChain chain{ambYPyr,   ambVUPyr, flashYPyr, flashVUPyr,   agreementPyr,
                      regionPyr, fusedY,   fusedVU,   *tables,      fuseGain,
                      {},        {},       {},        level0Weights, fusedRowsConsumer};
    // The coarsest operation has no producer, as its coarser inputs are zero planes filled in
    // advance.
    addFusionLevel(static_cast<int>(ambYPyr.size()) - 1, nullptr, chain);
    return true;
}

}  // namespace duolux
