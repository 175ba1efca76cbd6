// Grouped columns of the warp row kernels: positions, tests and blends in vector lanes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "registration/warp_row_mapper.h"

namespace duolux {

// Luma columns from `from` on for a source of at least 2 x 2 pixels: sixteen at a time where
// their neighbourhoods lie along one or two source rows (a few loads cover them), eight at a
// time otherwise. Returns the first column not written (`from` without vector units or for rows
// whose positions the lanes cannot reproduce exactly); warpLumaRowScalar finishes the row.
int warpLumaGroups(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                   const RowMapper& mapper, int from, int width, uint8_t* out);

// V/U pairs from `from` on for a source of at least one pair (`srcCols` counts pairs), sixteen
// at a time along one or two source rows, eight at a time otherwise. Returns the first pair not
// written; warpChromaRowScalar finishes.
int warpChromaGroups(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                     const RowMapper& mapper, int from, int width, uint8_t* out);

}  // namespace duolux
