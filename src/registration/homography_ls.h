// Linear least-squares homography over indexed point pairs, and the matching inlier test.
#pragma once

#include <cstdint>

#include "registration/correspondence_set.h"

namespace duolux {

// Fits H (row-major, h22 = 1) mapping the indexed flash points onto their ambient points by
// the direct linear transform with h22 fixed, coordinates unnormalised. The normal equations
// are accumulated and solved by Cholesky in single precision; if a pivot is not positive the
// same pairs are solved again in double precision. Fewer than 4 pairs give all zeros; a
// breakdown in both precisions gives h00 ... h21 = 0 and h22 = 1. Does nothing when H or one of
// the set's pointers is null.
void solveHomographyLS(const CorrespondenceSet& set, float H[9]);

// The same with every pair accumulated one by one: solveHomographyLS accumulates four pairs at
// a time where the vector unit allows, with the same bits.
void solveHomographyLSScalar(const CorrespondenceSet& set, float H[9]);

// Appends to `out` (in index order) every indexed pair whose squared reprojection error,
// taken without the division by w, is below `threshold`: ex^2 + ey^2 < threshold * w^2, with
// ex = (h00 x + h01 y + h02) - u w and ey likewise. The sign of w is not examined. Sets *count
// and returns 0 when every indexed pair fits, -1 otherwise. `out` has room for indexCount.
int collectInliers(const CorrespondenceSet& set, const float H[9], float threshold,
                   uint16_t out[], int* count);

// The pair-by-pair form over every entry: collectInliers tests four pairs at a time where the
// vector unit allows, with the same result.
int collectInliersScalar(const CorrespondenceSet& set, const float H[9], float threshold,
                         uint16_t out[], int* count);

// The number of pairs 0 ... pointCount - 1 (every pair of the set, the index list unused) that
// collectInliers would take with the same H and threshold.
int countInliers(const CorrespondenceSet& set, const float H[9], float threshold);

// The pair-by-pair form: countInliers tests four pairs at a time where the vector unit allows.
int countInliersScalar(const CorrespondenceSet& set, const float H[9], float threshold);

}  // namespace duolux
