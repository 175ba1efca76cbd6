// Makes one chosen `operator new` call of the test process fail, to drive the library's
// out-of-memory paths. Only calls on threads other than the arming one are counted, so the
// fault lands inside work the library hands to its pool.
#pragma once

#include <cstddef>

namespace duolux::test {

// From now on, the `n`-th counted allocation (0 for the first) throws std::bad_alloc.
void failPoolAllocation(long n);
// Stops failing and counting; returns how many allocations were counted.
long stopFailingAllocations();

}  // namespace duolux::test
