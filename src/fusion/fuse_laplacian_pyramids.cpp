#include "fusion/fuse_laplacian_pyramids.h"

#include <algorithm>

#include "fusion/fuse_ops.h"
#include "fusion/laplacian_ops.h"

namespace duolux {

namespace {

constexpr int kMinFusableSide = 17;

}  // namespace

bool isFusableSize(int rows, int cols) { return std::min(rows, cols) >= kMinFusableSide; }

void addFusionLevel(int level, RowOperationBase* producer, FusionChain& chain) {
    const int a = level;
    const int coarsest = static_cast<int>(chain.ambY.size()) - 1;
    if (a == 0) {
        cv::Mat lapAmbY, lapFlashY;
        RowOp2Img1ChLapPyrU8S16 lap(producer, chain.ambY[0], chain.ambY[1], chain.flashY[0],
                                    chain.flashY[1], lapAmbY, lapFlashY);
        RowOp1ChFuseLapPyr fuse(&lap, chain.ambY[0], lapAmbY, chain.flashY[0], lapFlashY,
                                chain.agreement[0], chain.region[0], chain.reconY,
                                chain.fuseGain, chain.fusedY, chain.tables);
        chain.pipeline.append(lap);
        chain.pipeline.append(fuse);
        runPipeline(chain.pipeline);
        return;
    }
    cv::Mat lapAmbY, lapAmbVU, lapFlashY, lapFlashVU;
    cv::Mat& vuOut = a == 1 ? chain.fusedVU : chain.reconVU;
    if (a == coarsest) {
        RowOp2ImgLapPyrInit lap(producer, chain.ambY[a], chain.ambVU[a - 1], chain.flashY[a],
                                chain.flashVU[a - 1], lapAmbY, lapAmbVU, lapFlashY, lapFlashVU,
                                chain.reconY, chain.reconVU);
        RowOpYUVFuseLapPyr fuse(&lap, chain.ambY[a], chain.ambVU[a - 1], lapAmbY, lapAmbVU,
                                chain.flashY[a], chain.flashVU[a - 1], lapFlashY, lapFlashVU,
                                chain.agreement[a - 1], chain.region[a - 1], chain.reconY,
                                chain.reconVU, chain.reconY, vuOut, a == 1, chain.tables);
        chain.pipeline.append(lap);
        chain.pipeline.append(fuse);
        addFusionLevel(a - 1, &fuse, chain);
        return;
    }
    RowOp2ImgYUVLapPyrU8S16 lap(producer, chain.ambY[a], chain.ambVU[a - 1], chain.ambY[a + 1],
                                chain.ambVU[a], chain.flashY[a], chain.flashVU[a - 1],
                                chain.flashY[a + 1], chain.flashVU[a], lapAmbY, lapAmbVU,
                                lapFlashY, lapFlashVU);
    RowOpYUVFuseLapPyr fuse(&lap, chain.ambY[a], chain.ambVU[a - 1], lapAmbY, lapAmbVU,
                            chain.flashY[a], chain.flashVU[a - 1], lapFlashY, lapFlashVU,
                            chain.agreement[a - 1], chain.region[a - 1], chain.reconY,
                            chain.reconVU, chain.reconY, vuOut, a == 1, chain.tables);
    chain.pipeline.append(lap);
    chain.pipeline.append(fuse);
    addFusionLevel(a - 1, &fuse, chain);
}

void fuseLaplacianPyramids(const Pyramid& ambYPyr, const Pyramid& ambVUPyr,
                           const Pyramid& flashYPyr, const Pyramid& flashVUPyr,
                           const Pyramid& agreementPyr, const Pyramid& regionPyr, cv::Mat& fusedY,
                           cv::Mat& fusedVU, float weightScale, float ratioScale, float fuseGain) {
    const size_t levels = ambYPyr.size();
    CV_DbgAssert(levels >= 2 && flashYPyr.size() == levels && ambVUPyr.size() + 1 == levels &&
                 flashVUPyr.size() + 1 == levels && agreementPyr.size() + 1 == levels &&
                 regionPyr.size() + 1 == levels);
    if (levels < 2) {
        // No coarser level to fuse: the flash frame stands for the result.
        if (!flashYPyr.empty()) flashYPyr[0].copyTo(fusedY);
        if (!flashVUPyr.empty()) flashVUPyr[0].copyTo(fusedVU);
        return;
    }
    FusionWeightTables tables;
    buildWeightTables(weightScale, ratioScale, tables);
    FusionChain chain{ambYPyr, ambVUPyr, flashYPyr, flashVUPyr, agreementPyr, regionPyr,
                      fusedY,  fusedVU,  tables,    fuseGain,   {},           {},
                      {}};
    addFusionLevel(static_cast<int>(levels) - 1, nullptr, chain);
}

}  // namespace duolux
