// Grouped columns of the warp row kernels: positions, tests and blends in vector lanes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "registration/warp_row_mapper.h"

namespace duolux {

// Luma columns from `from` on, eight at a time, for a source of at least 2 x 2 pixels whose last
// valid neighbourhood position is (limitX, limitY) = (columns - 1, rows - 1). Returns the first
// column not written (`from` without vector units or for rows whose positions the lanes cannot
// reproduce exactly); warpLumaRowScalar finishes the row.
int warpLumaGroups(const uint8_t* src, float limitX, float limitY, size_t srcStride,
                   const RowMapper& mapper, int from, int width, uint8_t* out);

// V/U pairs from `from` on, eight at a time, for a source of at least one pair; (limitX, limitY) =
// (pair columns, rows). Returns the first pair not written; warpChromaRowScalar finishes.
int warpChromaGroups(const uint8_t* src, float limitX, float limitY, size_t srcStride,
                     const RowMapper& mapper, int from, int width, uint8_t* out);

}  // namespace duolux
