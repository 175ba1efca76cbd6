#include "registration/warp.h"

#include <algorithm>

#include "engine/chroma_rect.h"
#include "engine/row_pipeline.h"
#include "registration/warp_rows.h"

namespace duolux {

namespace {

// Row units cover every luma and chroma row of the areas even when the luma area does not have
// exactly twice the chroma rows; units past either area's end skip that plane.
unsigned rowUnits(const cv::Rect& lumaArea, const cv::Rect& chromaArea) {
    return static_cast<unsigned>(std::max(chromaArea.height, (lumaArea.height + 1) / 2));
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
                     const cv::Mat& outputY, const cv::Mat& outputVU, const cv::Rect& lumaArea_,
                     const cv::Rect& chromaArea_)
    : RowOperationBase(nullptr, rowUnits(lumaArea_, chromaArea_), kRowsInFlight, 0),
      srcY(sourceY),
      srcVU(sourceVU),
      transform(transform32),
      chromaTransform(chromaCopy(transform32)),
      dstY(outputY),
      dstVU(outputVU),
      lumaArea(lumaArea_),
      chromaArea(chromaArea_) {}

RowOpWarp::~RowOpWarp() {
    releaseBuffers();
    chromaTransform.release();
}

void RowOpWarp::processRow(unsigned row) {
    const float* lumaH = transform.ptr<float>();
    const int unit = static_cast<int>(row);
    for (int y = lumaArea.y + 2 * unit; y < lumaArea.y + 2 * unit + 2 && y < lumaArea.br().y; ++y)
        warpLumaRow(srcY.data, srcY.cols, srcY.rows, srcY.step, lumaH, lumaArea.x,
                    lumaArea.br().x, y, dstY.ptr<uint8_t>(y));
    const int cy = chromaArea.y + unit;
    if (cy < chromaArea.br().y)
        warpChromaRow(srcVU.data, srcVU.cols, srcVU.rows, srcVU.step,
                      chromaTransform.ptr<float>(), chromaArea.x, chromaArea.br().x, cy,
                      dstVU.ptr<uint8_t>(cy));
}

void RowOpWarp::releaseBuffers() {
    srcY.release();
    srcVU.release();
    transform.release();
    dstY.release();
    dstVU.release();
}

namespace {

void warpAreas(const cv::Mat& srcY, const cv::Mat& srcVU, cv::Mat& dstY, cv::Mat& dstVU,
               const cv::Mat& transform, const cv::Rect& lumaArea, const cv::Rect& chromaArea,
               RowPipeline* alongside, const WarpedRowsConsumer* consumer) {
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
        dstY(lumaArea).setTo(cv::Scalar(0));
        dstVU(chromaArea).setTo(cv::Scalar(0, 0));
        if (alongside != nullptr) runPipeline(*alongside);
        return;
    }
    // The kernels read nine contiguous floats; any other layout is converted first.
    cv::Mat transform32 = transform;
    if (transform.type() != CV_32FC1 || !transform.isContinuous())
        transform.convertTo(transform32, CV_32F, 1.0, 0.0);

    RowOpWarp op(sourceY, sourceVU, transform32, dstY, dstVU, lumaArea, chromaArea);
    RowPipeline pipeline;
    if (op.totalRows > 0) {
        pipeline.append(op);
        if (consumer != nullptr) (*consumer)(op, pipeline, dstY, lumaArea);
    }
    if (alongside != nullptr) pipeline.appendAll(*alongside);
    runPipeline(pipeline);
}

}  // namespace

void warpPlanes(const cv::Mat& srcY, const cv::Mat& srcVU, cv::Mat& dstY, cv::Mat& dstVU,
                const cv::Mat& transform) {
    warpAreas(srcY, srcVU, dstY, dstVU, transform, cv::Rect(0, 0, srcY.cols, srcY.rows),
              cv::Rect(0, 0, srcVU.cols, srcVU.rows), nullptr, nullptr);
}

void warpPlanes(const cv::Mat& srcY, const cv::Mat& srcVU, cv::Mat& dstY, cv::Mat& dstVU,
                const cv::Mat& transform, const cv::Rect& area, RowPipeline* alongside,
                const WarpedRowsConsumer* consumer) {
    const cv::Rect luma = area & cv::Rect(0, 0, srcY.cols, srcY.rows);
    const cv::Rect chroma = chromaRectOf(luma) & cv::Rect(0, 0, srcVU.cols, srcVU.rows);
    warpAreas(srcY, srcVU, dstY, dstVU, transform, luma, chroma, alongside, consumer);
}

}  // namespace duolux
