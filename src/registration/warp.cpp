#include "registration/warp.h"

#include <algorithm>

#include "engine/row_pipeline.h"
#include "registration/warp_rows.h"

namespace duolux {

namespace {

// Row units cover every luma and chroma row even when the luma plane does not have exactly
// twice the chroma rows; units past either plane's end skip that plane.
unsigned rowUnits(const cv::Mat& srcY, const cv::Mat& srcVU) {
    return static_cast<unsigned>(std::max(srcVU.rows, (srcY.rows + 1) / 2));
}

cv::Mat chromaCopy(const cv::Mat& transform) {
    cv::Mat chroma = transform.clone();
    float* h = chroma.ptr<float>();
    h[2] *= 0.5f;
    h[5] *= 0.5f;
    h[6] *= 2.0f;
    h[7] *= 2.0f;
    return chroma;
}

// Bytes from the first pixel to one past the last pixel of a plane.
const uint8_t* planeEnd(const cv::Mat& m) {
    return m.data + (m.rows - 1) * m.step + m.cols * m.elemSize();
}

// A fresh buffer when `dst` shares bytes with `src` (the same buffer, or an overlapping view
// of it), so the warp never runs in place.
void detach(cv::Mat& dst, const cv::Mat& src) {
    if (dst.empty() || src.empty()) return;
    if (dst.data < planeEnd(src) && src.data < planeEnd(dst))
        dst = cv::Mat(dst.rows, dst.cols, dst.type());
}

}  // namespace

RowOpWarp::RowOpWarp(const cv::Mat& sourceY, const cv::Mat& sourceVU, const cv::Mat& transform32,
                     const cv::Mat& outputY, const cv::Mat& outputVU)
    : RowOperationBase(nullptr, rowUnits(sourceY, sourceVU), kRowsInFlight, 0),
      srcY(sourceY),
      srcVU(sourceVU),
      transform(transform32),
      chromaTransform(chromaCopy(transform32)),
      dstY(outputY),
      dstVU(outputVU) {}

RowOpWarp::~RowOpWarp() {
    releaseBuffers();
    chromaTransform.release();
}

void RowOpWarp::processRow(unsigned row) {
    const float* lumaH = transform.ptr<float>();
    for (unsigned y = 2 * row; y < 2 * row + 2 && y < static_cast<unsigned>(dstY.rows); ++y)
        warpLumaRow(srcY.data, srcY.cols, srcY.rows, srcY.step, lumaH, dstY.cols,
                    static_cast<int>(y), dstY.data + y * dstY.step);
    if (row < static_cast<unsigned>(dstVU.rows))
        warpChromaRow(srcVU.data, srcVU.cols, srcVU.rows, srcVU.step,
                      chromaTransform.ptr<float>(), dstVU.cols, static_cast<int>(row),
                      dstVU.data + row * dstVU.step);
}

void RowOpWarp::releaseBuffers() {
    srcY.release();
    srcVU.release();
    transform.release();
    dstY.release();
    dstVU.release();
}

void warpPlanes(const cv::Mat& srcY, const cv::Mat& srcVU, cv::Mat& dstY, cv::Mat& dstVU,
                const cv::Mat& transform) {
    // Headers taken first: the outputs may be the very matrices passed as sources.
    const cv::Mat sourceY = srcY;
    const cv::Mat sourceVU = srcVU;
    dstY.create(sourceY.rows, sourceY.cols, CV_8UC1);
    dstVU.create(sourceVU.rows, sourceVU.cols, CV_8UC2);
    for (const cv::Mat* source : {&sourceY, &sourceVU}) {
        detach(dstY, *source);
        detach(dstVU, *source);
    }

    if (transform.total() != 9 || transform.channels() != 1) {
        dstY.setTo(cv::Scalar(0));
        dstVU.setTo(cv::Scalar(0, 0));
        return;
    }
    // The kernels read nine contiguous floats; any other layout is converted first.
    cv::Mat transform32 = transform;
    if (transform.type() != CV_32FC1 || !transform.isContinuous())
        transform.convertTo(transform32, CV_32F, 1.0, 0.0);

    RowOpWarp op(sourceY, sourceVU, transform32, dstY, dstVU);
    if (op.totalRows == 0) return;
    RowPipeline pipeline;
    pipeline.append(op);
    runPipeline(pipeline);
}

}  // namespace duolux
