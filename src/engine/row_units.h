// Units of work that are not rows of an image: a few independent calls of one function, run by
// the workers like any row operation (beside other chains of the same run, for instance).
#pragma once

#include <functional>

#include "engine/row_operation.h"

namespace duolux {

// `units` calls of `work(unit)`, up to 32 at once if workers are free. With a producer,
// every unit waits until the producer has completed all of its rows.
class RowOpUnits : public RowOperationBase {
public:
    RowOpUnits(RowOperationBase* producer, unsigned units, std::function<void(unsigned)> work);

    void processRow(unsigned unit) override { work_(unit); }

private:
    std::function<void(unsigned)> work_;
};

}  // namespace duolux
