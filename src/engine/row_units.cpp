#include "engine/row_units.h"

#include <algorithm>
#include <utility>

namespace duolux {

namespace {

constexpr unsigned kMaxUnitsInFlight = 32;  // what the in-flight rule can hold

}  // namespace

// A look-ahead of the unit count makes the first unit wait for the whole producer.
RowOpUnits::RowOpUnits(RowOperationBase* producer, unsigned units,
                       std::function<void(unsigned)> work)
    : RowOperationBase(producer, units, std::clamp(units, 1u, kMaxUnitsInFlight), units),
      work_(std::move(work)) {}

}  // namespace duolux
