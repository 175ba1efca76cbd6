/*
 * Shrinks a flash and an ambient grey plane into four levels and builds a 256-entry equalisation
 * table for the flash plane of each level. Row units reduce their rows and count grey values into
 * separate partial histograms, which the end step merges into the table. The levels come either
 * from chained operations, one per level, or from a single operation whose units carry a band of
 * rows through all four. Planes and tables are allocated in the constructors, and the operations
 * keep cv::Mat headers sharing that memory, so results appear directly in the caller's vectors. A
 * further operation maps a plane through a finished table.
 */
#include "registration/registration_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/borders.h"
#include "engine/row_pipeline.h"
#include "exposure/exposure_kernels.h"
#include "memory/plane_allocator.h"
#include "resize/box_reduce.h"

namespace duolux {

namespace {

// The reductions read one source row of look-ahead from their producer.
constexpr unsigned kReduceLookahead = 1;

// Rows of an 8-bit single-channel plane; any other plane gives an operation without rows.
unsigned rowsOf8U(const cv::Mat& m) { return m.type() == CV_8UC1 ? unsigned(m.rows) : 0u; }

// The returned header shares its data with `levelLUT`, so what an operation later writes through
// its member is what the caller sees.
cv::Mat zeroTable(cv::Mat& levelLUT) {
    levelLUT.create(1, kGreyLevels, CV_8UC1);
    levelLUT.setTo(0);  // what a plane without rows (whose end step never runs) leaves
    return levelLUT;
}

// Sizes round down, so rows and columns that do not fill a whole box are dropped: 103 rows at
// shift 2 give 25, and source rows 100 to 102 go unread. A source that is not CV_8UC1 gives a
// plane of zero rows.
cv::Mat reducedPlane(const cv::Mat& src, int shift, cv::Mat& dst) {
    inOwnMapping(dst).create(rowsOf8U(src) > 0 ? src.rows >> shift : 0, src.cols >> shift, CV_8UC1);
    return dst;
}

// Row unit r counts into its ring slot: the consecutive units in flight never share one.
void countRow(const uint8_t* row, int count, cv::Mat& partialHistograms, unsigned r) {
    int32_t* hist = partialHistograms.ptr<int32_t>(int(ringSlot(r, kPyramidRowsInFlight)));
    for (int i = 0; i < count; ++i) ++hist[row[i]];
}

// The counts must start at zero because countRow only increments. Later rows reuse a slot and keep
// adding to it; which slot a row landed in no longer matters once the slots are summed.
cv::Mat zeroHistograms() {
    return cv::Mat::zeros(int(kPyramidRowsInFlight), kGreyLevels, CV_32SC1);
}

}  // namespace

// Each grey level maps to the share of pixels at or below it, scaled to 255. With the four pixels
// 10, 10, 20, 30 the steps are 127.5, 63.75 and 63.75, so the table holds 128 at 10, 191 at 20 and
// 255 at 30. The merge overwrites row 0 of the histograms, so a second call on the same counts
// would add the other rows again.
void histogramToLUT(cv::Mat& partialHistograms, int columns, int rows, float* pdf, float* cdf,
                    cv::Mat& levelLUT) {
    int32_t* count = partialHistograms.ptr<int32_t>(0);
    for (int j = 1; j < partialHistograms.rows; ++j) {
        const int32_t* part = partialHistograms.ptr<int32_t>(j);
        for (int v = 0; v < kGreyLevels; ++v) count[v] += part[v];
    }
    uint8_t* lut = levelLUT.ptr<uint8_t>(0);
    const int pixels = rows * columns;
    // Guards the division below. The banded build gets here with a level 0 of 6 rows: level 1 has
    // 3 rows and level 3 none.
    if (pixels <= 0) {
        for (int v = 0; v < kGreyLevels; ++v) pdf[v] = cdf[v] = 0.0f, lut[v] = 0;
        return;
    }
    const float n = float(pixels);
    for (int v = 0; v < kGreyLevels; ++v) pdf[v] = float(count[v]) * 255.0f / n;
    // Entry 0 is truncated while every other entry is rounded half up: a plane with 10 % of
    // its pixels at 0 maps 0 to 25, not 26.
    cdf[0] = pdf[0];
    lut[0] = uint8_t(int(pdf[0]));
    for (int v = 1; v < kGreyLevels; ++v) {
        cdf[v] = pdf[v] + cdf[v - 1];
        // The 0.5 is added in double so that it brings no rounding of its own to the
        // single-precision sum; the saturating cast clamps to 255 instead of wrapping.
        lut[v] = cv::saturate_cast<uint8_t>(std::floor(double(cdf[v]) + 0.5));
    }
}

// The flash plane alone sets the row count. The shift is worked out twice because the base class
// is built before the member `shift` exists, and `shift` must stay declared ahead of the
// destination planes, whose initialisers use it. A factor other than 4 is treated as 2.
RowOpReduceAndGenHistLUT::RowOpReduceAndGenHistLUT(RowOperationBase* producer_, int factor,
                                                   const cv::Mat& flashSrc_,
                                                   const cv::Mat& ambientSrc_, cv::Mat& flashDst_,
                                                   cv::Mat& ambientDst_, cv::Mat& levelLUT_)
    : RowOperationBase(producer_, rowsOf8U(flashSrc_) >> (factor == 4 ? 2 : 1),
                       kPyramidRowsInFlight, kReduceLookahead),
      shift(factor == 4 ? 2 : 1),
      flashSrc(flashSrc_),
      ambientSrc(ambientSrc_),
      flashDst(reducedPlane(flashSrc_, shift, flashDst_)),
      ambientDst(reducedPlane(ambientSrc_, shift, ambientDst_)),
      levelLUT(zeroTable(levelLUT_)),
      partialHistograms(zeroHistograms()) {}

RowOpReduceAndGenHistLUT::~RowOpReduceAndGenHistLUT() = default;

void RowOpReduceAndGenHistLUT::processRow(unsigned row) {
    const int r = int(row);
    const auto reduceRow = shift == 2 ? boxReduceRow4 : boxReduceRow2;
    // Destination row r averages the source rows from r << shift on: at shift 2, row 5 covers
    // source rows 20 to 23.
    reduceRow(flashSrc.ptr(r << shift), int(flashSrc.step[0]), unsigned(flashDst.cols),
              flashDst.ptr(r));
    // An ambient plane with fewer rows than the flash plane runs out first; the remaining units
    // reduce and count the flash plane only.
    if (r < ambientDst.rows)
        reduceRow(ambientSrc.ptr(r << shift), int(ambientSrc.step[0]), unsigned(ambientDst.cols),
                  ambientDst.ptr(r));
    countRow(flashDst.ptr(r), flashDst.cols, partialHistograms, row);
}

// The table needs the counts of all rows, and the last row unit may finish before earlier ones do,
// so it is built here and not in processRow.
void RowOpReduceAndGenHistLUT::onAllRowsDone() {
    histogramToLUT(partialHistograms, flashDst.cols, flashDst.rows, pdf, cdf, levelLUT);
}

// Look-ahead is 0 because a unit reads only the row of its own number.
RowOpGenHistLUT::RowOpGenHistLUT(RowOperationBase* producer_, const cv::Mat& histSrc_,
                                 cv::Mat& levelLUT_)
    : RowOperationBase(producer_, rowsOf8U(histSrc_), kPyramidRowsInFlight, 0),
      histSrc(histSrc_),
      levelLUT(zeroTable(levelLUT_)),
      partialHistograms(zeroHistograms()) {}

RowOpGenHistLUT::~RowOpGenHistLUT() = default;

void RowOpGenHistLUT::processRow(unsigned row) {
    countRow(histSrc.ptr(int(row)), histSrc.cols, partialHistograms, row);
}

void RowOpGenHistLUT::onAllRowsDone() {
    histogramToLUT(partialHistograms, histSrc.cols, histSrc.rows, pdf, cdf, levelLUT);
}

namespace {

// Zero rows turn the operation into one that does nothing. The table must be continuous because it
// is read through the pointer to its row 0; a continuous 256 x 1 table passes as well as a 1 x 256
// one.
unsigned eqRows(const cv::Mat& src, const cv::Mat& dst, const cv::Mat& lut) {
    const bool fits = src.type() == CV_8UC1 && dst.type() == CV_8UC1 && dst.size() == src.size() &&
                      lut.type() == CV_8UC1 && lut.total() == size_t(kGreyLevels) &&
                      lut.isContinuous();
    return fits ? unsigned(src.rows) : 0u;
}

}  // namespace

// With no producer to wait for, the table must be complete before this operation runs: an entry is
// final only after the last row of the counted plane.
RowOpEqHist::RowOpEqHist(const cv::Mat& eqSrc_, const cv::Mat& eqDst_, const cv::Mat& levelLUT_)
    : RowOperationBase(nullptr, eqRows(eqSrc_, eqDst_, levelLUT_), kMaxRowsInFlight, 0),
      eqSrc(eqSrc_),
      eqDst(eqDst_),
      levelLUT(levelLUT_) {}

RowOpEqHist::~RowOpEqHist() = default;

void RowOpEqHist::processRow(unsigned row) {
    applyTableRow(eqSrc.ptr(int(row)), eqSrc.cols, levelLUT.ptr<uint8_t>(0), eqDst.ptr(int(row)));
}

void buildRegistrationPyramids(RowOperationBase& firstOp, std::vector<cv::Mat>& flashPyramid,
                               std::vector<cv::Mat>& ambientPyramid,
                               std::vector<cv::Mat>& levelLUTs) {
    constexpr size_t kLevels = 4;
    // Growing the vectors comes first because the constructors below fill entries 1 to 3 in place.
    if (flashPyramid.size() < kLevels) flashPyramid.resize(kLevels);
    if (ambientPyramid.size() < kLevels) ambientPyramid.resize(kLevels);
    if (levelLUTs.size() < kLevels) levelLUTs.resize(kLevels);

    // B waits on A and C on B although they read level 0 and level 1: each reads rows its
    // producer's producer finished, and halving row counts down the chain keep it behind them.
    RowOpReduceAndGenHistLUT level1(&firstOp, 2, flashPyramid[0], ambientPyramid[0],
                                    flashPyramid[1], ambientPyramid[1], levelLUTs[1]);
    RowOpReduceAndGenHistLUT level2(&level1, 4, flashPyramid[0], ambientPyramid[0],
                                    flashPyramid[2], ambientPyramid[2], levelLUTs[2]);
    // Must be constructed after level1: it copies the header of flashPyramid[1] as its source, and
    // level1's constructor creates that plane.
    RowOpReduceAndGenHistLUT level3(&level2, 4, flashPyramid[1], ambientPyramid[1],
                                    flashPyramid[3], ambientPyramid[3], levelLUTs[3]);
    RowPipeline pipeline;
    pipeline.append(firstOp);
    pipeline.append(level1);
    pipeline.append(level2);
    pipeline.append(level3);
    // The operations are locals of this function, so the run has to end before it returns.
    runPipeline(pipeline);
}

namespace {

constexpr int kPyramidLevels = 4;
// A full band gives 8, 4, 2 and 1 rows of levels 0 to 3. With fewer rows, level 3 would need rows
// from two bands, and the units would no longer be independent.
constexpr int kLevel0RowsPerBand = 8;  // level 3 is level 0 / 8

// The registration levels a band of level-0 rows at a time (buildRegistrationPyramidsInBands).
class RowOpPyramidBands : public RowOperationBase {
public:
    RowOpPyramidBands(const cv::Mat& flash, const cv::Mat& ambient, int level0Shift,
                      std::vector<cv::Mat>& flashPyramid, std::vector<cv::Mat>& ambientPyramid,
                      std::vector<cv::Mat>& levelLUTs)
        : RowOperationBase(nullptr, bands(flash, level0Shift), kMaxUnitsInFlight, 0),
          level0Shift_(level0Shift),
          flashSrc_(flash),
          ambientSrc_(ambient) {
        // Planes made in the order the chained operations make them.
        if (level0Shift == 0) {
            // Level 0 shares the caller's pixels here; nothing is copied.
            flashPyramid[0] = flash;
            ambientPyramid[0] = ambient;
        } else {
            reducedPlane(flash, level0Shift, flashPyramid[0]);
            reducedPlane(ambient, level0Shift, ambientPyramid[0]);
        }
        // Level k reduces level `from[k]` by 1 << shift[k].
        for (int k = 1; k < kPyramidLevels; ++k) {
            reducedPlane(flashPyramid[kFrom[k]], kShift[k], flashPyramid[k]);
            reducedPlane(ambientPyramid[kFrom[k]], kShift[k], ambientPyramid[k]);
        }
        for (int k = 0; k < kPyramidLevels; ++k) {
            flash_[k] = flashPyramid[k];
            ambient_[k] = ambientPyramid[k];
            luts_[k] = zeroTable(levelLUTs[k]);
            // Units on different workers count into different rows, so the number of units in
            // flight does not matter here, unlike in the ring slots above.
            partials_[k] = cv::Mat::zeros(int(kWorkerSlots), kGreyLevels, CV_32SC1);
        }
        maxRowsPerClaim = 1;
    }

    void processRow(unsigned band) override {
        const unsigned slot = workerSlot();
        const int first0 = int(band) * kLevel0RowsPerBand;
        // Ascending order is required: levels 1 and 2 read level-0 rows this unit has just
        // finished, and level 3 reads its level-1 rows.
        for (int k = 0; k < kPyramidLevels; ++k) {
            // Level k's rows of this band: level 1 halves level 0's, level 2 quarters them,
            // level 3 quarters level 1's.
            const int scaleDown = k == 0 ? 0 : k == 1 ? 1 : k == 2 ? 2 : 3;
            const int from = first0 >> scaleDown;
            // The limit cuts the last band short. With 20 level-0 rows, band 2 makes level-0 rows
            // 16 to 19, level-1 rows 8 and 9, level-2 row 4 and no level-3 row, since that level
            // has only rows 0 and 1.
            const int to = std::min((first0 + kLevel0RowsPerBand) >> scaleDown, flash_[k].rows);
            const cv::Mat& src = k == 0 ? flashSrc_ : flash_[kFrom[k]];
            const cv::Mat& ambientSrc = k == 0 ? ambientSrc_ : ambient_[kFrom[k]];
            const int shift = k == 0 ? level0Shift_ : kShift[k];
            int32_t* hist = partials_[k].ptr<int32_t>(int(slot));
            for (int r = from; r < to; ++r) {
                if (shift != 0) {
                    const auto reduceRow = shift == 2 ? boxReduceRow4 : boxReduceRow2;
                    reduceRow(src.ptr(r << shift), int(src.step[0]), unsigned(flash_[k].cols),
                              flash_[k].ptr(r));
                    if (r < ambient_[k].rows)
                        reduceRow(ambientSrc.ptr(r << shift), int(ambientSrc.step[0]),
                                  unsigned(ambient_[k].cols), ambient_[k].ptr(r));
                }
                const uint8_t* row = flash_[k].ptr(r);
                for (int i = 0; i < flash_[k].cols; ++i) ++hist[row[i]];
            }
        }
    }

    // One pair of working arrays serves all levels because their tables are built one after the
    // other.
    void onAllRowsDone() override {
        for (int k = 0; k < kPyramidLevels; ++k)
            histogramToLUT(partials_[k], flash_[k].cols, flash_[k].rows, pdf_, cdf_, luts_[k]);
    }

private:
    static constexpr unsigned kMaxUnitsInFlight = 32;
    // Entry 0 of both arrays is not consulted: level 0 reads the source planes at level0Shift_.
    static constexpr int kFrom[kPyramidLevels] = {0, 0, 0, 1};
    static constexpr int kShift[kPyramidLevels] = {0, 1, 2, 2};

    // Rounds up so that a short last band still runs: 20 rows give 3 bands. It is static because
    // the base class needs the count before the members exist.
    static unsigned bands(const cv::Mat& flash, int level0Shift) {
        const unsigned rows0 = rowsOf8U(flash) >> unsigned(level0Shift);
        return (rows0 + unsigned(kLevel0RowsPerBand) - 1) / unsigned(kLevel0RowsPerBand);
    }

    const int level0Shift_;
    cv::Mat flashSrc_, ambientSrc_;
    cv::Mat flash_[kPyramidLevels], ambient_[kPyramidLevels], luts_[kPyramidLevels];
    cv::Mat partials_[kPyramidLevels];  // a histogram per worker slot
    float pdf_[kGreyLevels];
    float cdf_[kGreyLevels];
};

}  // namespace

void buildRegistrationPyramidsInBands(const cv::Mat& flash, const cv::Mat& ambient,
                                      int level0Shift, std::vector<cv::Mat>& flashPyramid,
                                      std::vector<cv::Mat>& ambientPyramid,
                                      std::vector<cv::Mat>& levelLUTs) {
    if (flashPyramid.size() < size_t(kPyramidLevels)) flashPyramid.resize(kPyramidLevels);
    if (ambientPyramid.size() < size_t(kPyramidLevels)) ambientPyramid.resize(kPyramidLevels);
    if (levelLUTs.size() < size_t(kPyramidLevels)) levelLUTs.resize(kPyramidLevels);
    // The constructor indexes all four entries of each vector, so the resizing above has to come
    // first.
    RowOpPyramidBands bands(flash, ambient, level0Shift, flashPyramid, ambientPyramid,
                            levelLUTs);
    RowPipeline pipeline;
    pipeline.append(bands);
    runPipeline(pipeline);
}

}  // namespace duolux
