/*
 * Enlarges two planes of one size in two chained row operations. The first stretches the rows of
 * one plane sideways into 16-bit scratch; the second blends two scratch rows into each output row
 * and fills the same row of the other plane by nearest neighbour. The index and weight tables need
 * only the sizes and are built on construction, whereas the planes arrive through start(), which
 * has to run before any row does. Finishing the last row drops the scratch and the plane headers.
 */
#include "resize/enlarge_ops.h"

#include <cstring>

#include "memory/plane_allocator.h"

namespace duolux {

namespace {

// Rows of both passes are independent: a worker claims a band of a quarter of them.
constexpr unsigned kEnlargedRowsInFlight = 32;

}  // namespace

RowOpLinearColumns::RowOpLinearColumns(RowOperationBase* producer, EnlargeLinearNearest& owner,
                                       unsigned rows)
    : RowOperationBase(producer, rows, kEnlargedRowsInFlight, 0), owner_(owner) {}

void RowOpLinearColumns::processRow(unsigned row) {
    // Each call writes its own scratch row and only reads the shared taps, so rows can run at once
    // without locking.
    const int r = static_cast<int>(row);
    linearResizeRowH(owner_.linearSrc_.ptr<uint8_t>(r), owner_.columnTaps_.data(), 0,
                     owner_.dstSize_.width, owner_.horizontal_.ptr<int16_t>(r));
}

// A look-ahead of the row count makes the first row wait for the whole horizontal pass.
RowOpEnlargedRows::RowOpEnlargedRows(RowOperationBase* producer, EnlargeLinearNearest& owner,
                                     unsigned rows)
    : RowOperationBase(producer, rows, kEnlargedRowsInFlight, rows), owner_(owner) {
    // No source index is negative, so -1 makes the first row of each slot take the full path and
    // lastRow_ is not read before it is set.
    for (unsigned s = 0; s < kWorkerSlots; ++s) lastSource_[s] = -1, lastRow_[s] = -1;
}

void RowOpEnlargedRows::processRow(unsigned row) {
    EnlargeLinearNearest& o = owner_;
    const int y = static_cast<int>(row);
    const int width = o.dstSize_.width;
    // Near an edge both taps can name one row: from 2 rows to 4, output row 0 sits at -0.25,
    // giving rows 0 and 0 with weights 512 and 1536.
    const LinearTap& tap = o.rowTaps_[row];
    linearResizeRowV(o.horizontal_.ptr<int16_t>(tap.first), o.horizontal_.ptr<int16_t>(tap.second),
                     tap.w0, tap.w1, 0, width, o.linearDst_.ptr<uint8_t>(y));

    const unsigned slot = workerSlot();
    const int source = o.nearestRows_[row];
    uint8_t* out = o.nearestDst_.ptr<uint8_t>(y);
    // From 4 rows to 8 the source rows run 0, 0, 1, 1 and so on, so a slot that wrote row 0 can
    // copy it for row 1. The memory is per slot because another worker's row may still be half
    // written.
    if (source == lastSource_[slot])
        std::memcpy(out, o.nearestDst_.ptr<uint8_t>(lastRow_[slot]), static_cast<size_t>(width));
    else
        nearestResizeRow(o.nearestSrc_.ptr<uint8_t>(source), o.nearestColumns_.data(), 0, width, out);
    lastSource_[slot] = source;
    lastRow_[slot] = y;
}

// The scratch and the sources go as soon as the outputs are complete; the caller holds the
// outputs.
void RowOpEnlargedRows::onAllRowsDone() {
    EnlargeLinearNearest& o = owner_;
    o.horizontal_.release();
    o.linearSrc_.release();
    o.nearestSrc_.release();
    o.linearDst_.release();
    o.nearestDst_.release();
}

bool EnlargeLinearNearest::handles(cv::Size src, cv::Size dst) {
    // An equal width or height is refused too, as is an empty source, which would break the ratios
    // behind the tables.
    return src.width >= 1 && src.height >= 1 && dst.width > src.width && dst.height > src.height;
}

EnlargeLinearNearest::EnlargeLinearNearest(RowOperationBase* producer, cv::Size srcSize,
                                           cv::Size dstSize)
    : srcSize_(srcSize),
      dstSize_(dstSize),
      columnTaps_(static_cast<size_t>(dstSize.width)),
      rowTaps_(static_cast<size_t>(dstSize.height)),
      nearestColumns_(static_cast<size_t>(dstSize.width)),
      nearestRows_(static_cast<size_t>(dstSize.height)),
      columns_(producer, *this, static_cast<unsigned>(srcSize.height)),
      rows_(&columns_, *this, static_cast<unsigned>(dstSize.height)) {
    linearColumnTaps(srcSize.width, dstSize.width, columnTaps_.data());
    linearRowTaps(srcSize.height, dstSize.height, rowTaps_.data());
    nearestIndices(srcSize.width, dstSize.width, nearestColumns_.data());
    nearestIndices(srcSize.height, dstSize.height, nearestRows_.data());
}

void EnlargeLinearNearest::start(const cv::Mat& linearSrc, const cv::Mat& nearestSrc,
                                 cv::Mat& linearDst, cv::Mat& nearestDst) {
    // Checked before anything is changed, so a mismatch leaves the outputs and the held headers as
    // they were.
    CV_Assert(linearSrc.type() == CV_8UC1 && nearestSrc.type() == CV_8UC1 &&
              linearSrc.size() == srcSize_ && nearestSrc.size() == srcSize_);
    linearSrc_ = linearSrc;
    nearestSrc_ = nearestSrc;
    // The sources may be the planes handed back: headers of them are held above.
    linearDst.release();
    nearestDst.release();
    inOwnMapping(linearDst).create(dstSize_, CV_8UC1);
    inOwnMapping(nearestDst).create(dstSize_, CV_8UC1);
    // These headers share the caller's pixels, so the rows write straight into the returned
    // planes.
    linearDst_ = linearDst;
    nearestDst_ = nearestDst;
    horizontal_ = planeInOwnMapping(cv::Size(dstSize_.width, linearSrc.rows), CV_16SC1);
}

}  // namespace duolux
