#include "fusion/pyramid.h"

#include <algorithm>

#include "engine/row_pipeline.h"
#include "fusion/pyramid_ops.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

struct ImagePyramidChain {
    Pyramid& ambientY;
    Pyramid& ambientVU;
    Pyramid& flashY;
    Pyramid& flashVU;
    int levels;
    RowPipeline* alongside;
    RowPipeline pipeline;
};

// Adds the operation of luma level d (VU level d - 1) and recurses; the deepest call runs the
// pipeline, so every operation stays alive at a fixed address until the run has returned.
void addPyrDownLevel(ImagePyramidChain& chain, int d, RowOperationBase* producer) {
    if (d >= chain.levels) {
        if (chain.alongside != nullptr) chain.pipeline.appendAll(*chain.alongside);
        runPipeline(chain.pipeline);
        return;
    }
    cv::Mat ambientY, ambientVU, flashY, flashVU;
    inOwnMapping(ambientY), inOwnMapping(ambientVU), inOwnMapping(flashY), inOwnMapping(flashVU);
    RowOp2ImgYUVPyrDownU8 op(producer, chain.ambientY[d - 1], chain.ambientVU[d - 2],
                             chain.flashY[d - 1], chain.flashVU[d - 2], ambientY, ambientVU,
                             flashY, flashVU);
    chain.ambientY.push_back(op.ambientYDst);
    chain.ambientVU.push_back(op.ambientVUDst);
    chain.flashY.push_back(op.flashYDst);
    chain.flashVU.push_back(op.flashVUDst);
    chain.pipeline.append(op);
    addPyrDownLevel(chain, d + 1, &op);
}

}  // namespace

bool imagePyramidInputsValid(const cv::Mat& ambientY, const cv::Mat& ambientVU,
                             const cv::Mat& flashY, const cv::Mat& flashVU) {
    const cv::Size chroma((ambientY.cols + 1) / 2, (ambientY.rows + 1) / 2);
    return !ambientY.empty() && ambientY.type() == CV_8UC1 && flashY.type() == CV_8UC1 &&
           flashY.size() == ambientY.size() && ambientVU.type() == CV_8UC2 &&
           flashVU.type() == CV_8UC2 && ambientVU.size() == chroma && flashVU.size() == chroma;
}

bool buildImagePyramids(const cv::Mat& ambientY, const cv::Mat& ambientVU, const cv::Mat& flashY,
                        const cv::Mat& flashVU, Pyramid& ambientYPyr, Pyramid& ambientVUPyr,
                        Pyramid& flashYPyr, Pyramid& flashVUPyr, int n,
                        RowPipeline* alongside) {
    // Header copies first: an input may be a level of a pyramid about to be cleared.
    const cv::Mat inputs[4] = {ambientY, ambientVU, flashY, flashVU};
    ambientYPyr.clear();
    ambientVUPyr.clear();
    flashYPyr.clear();
    flashVUPyr.clear();
    if (!imagePyramidInputsValid(inputs[0], inputs[1], inputs[2], inputs[3])) return false;
    ambientYPyr.push_back(inputs[0]);
    ambientVUPyr.push_back(inputs[1]);
    flashYPyr.push_back(inputs[2]);
    flashVUPyr.push_back(inputs[3]);

    ImagePyramidChain chain{ambientYPyr, ambientVUPyr, flashYPyr, flashVUPyr,
                            std::max(n, 2), alongside, {}};
    cv::Mat ambientLevel1, flashLevel1;
    inOwnMapping(ambientLevel1), inOwnMapping(flashLevel1);
    RowOp2Img1ChPyrDownU8 first(nullptr, inputs[0], inputs[2], ambientLevel1, flashLevel1);
    ambientYPyr.push_back(first.dstA);
    flashYPyr.push_back(first.dstB);
    chain.pipeline.append(first);
    addPyrDownLevel(chain, 2, &first);
    return true;
}

bool WeightLevel::fits() const {
    return plane.type() == CV_8UC1 && step >= 1 && size.width >= 1 && size.height >= 1 &&
           int64_t(size.height - 1) * step < plane.rows &&
           int64_t(size.width - 1) * step < plane.cols;
}

void buildWeightPyramid(const cv::Mat& map, WeightPyramid& pyramid, int m) {
    const cv::Mat level0 = map;  // a header copy: the map may be a level of this pyramid
    pyramid.clear();
    WeightLevel level{level0, 1, level0.size()};
    for (int k = 0; k < std::max(m, 1); ++k) {
        pyramid.push_back(level);
        // A 1 x 1 level samples (0, 0) alone; its step stays, so that it cannot overflow.
        if (level.size == cv::Size(1, 1)) continue;
        level.step *= 2;
        level.size = nextLevelSize(level.size);
    }
}

void fillWeightLevel(WeightLevel& level, uint8_t value) {
    level.plane = cv::Mat(level.size, CV_8UC1, cv::Scalar(value));
    level.step = 1;
}

}  // namespace duolux
