// Integer box reductions of rows, used by the resize and by the streamed downscales.
#pragma once

#include <cstdint>

namespace duolux {

// 2x2 box reduction of the rows `row` and `row + rowStep` into `count` pixels. The first
// 16*floor(count/16) outputs average each row pair first, then the two averages (three
// truncating halvings); the rest take the truncated mean of all four. Both are the definition.
void boxReduceRow2(const uint8_t* row, int rowStep, unsigned int count, uint8_t* out);

// 4x4 box reduction of four rows into `count` pixels: the truncated mean of each block of 16.
void boxReduceRow4(const uint8_t* row, int rowStep, unsigned int count, uint8_t* out);

// The plain per-pixel forms from output column `from` on; the vectorised bodies above stop at
// the column they reached and finish with these.
void boxReduceRow2Scalar(const uint8_t* row, int rowStep, unsigned int from,
                         unsigned int to, uint8_t* out);
void boxReduceRow4Scalar(const uint8_t* row, int rowStep, unsigned int from,
                         unsigned int to, uint8_t* out);

// The nested-halving formula over every column, to check the vectorised body against.
void boxReduceRow2NestedScalar(const uint8_t* row, int rowStep, unsigned int from,
                               unsigned int to, uint8_t* out);

}  // namespace duolux
