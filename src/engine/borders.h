// Border and ring indexing shared by every kernel and row operation.
#pragma once

namespace duolux {

// Reflects an index about the edge pixel without repeating it: -1 reads 1, n reads n - 2.
// Indices further out keep reflecting; a single-pixel extent always reads 0.
inline int mirrorIndex(int i, int n) {
    if (n <= 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// Slot of row `row` in a ring of `ringRows` rows (a power of two).
inline unsigned ringSlot(unsigned row, unsigned ringRows) { return row & (ringRows - 1u); }

}  // namespace duolux
