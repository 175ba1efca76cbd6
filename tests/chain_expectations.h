// Checks the base values and links of a chain of row operations against a table.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "engine/row_operation.h"

namespace duolux::test {

struct ExpectedLink {
    const RowOperationBase* op;
    unsigned totalRows, maxRowsInFlight, lookaheadRows;
    const RowOperationBase* producer;
    const RowOperationBase* consumer;
};

inline void expectChain(std::initializer_list<ExpectedLink> links) {
    int i = 0;
    for (const ExpectedLink& c : links) {
        EXPECT_EQ(c.op->totalRows, c.totalRows) << "operation " << i;
        EXPECT_EQ(c.op->maxRowsInFlight, c.maxRowsInFlight) << "operation " << i;
        EXPECT_EQ(c.op->lookaheadRows, c.lookaheadRows) << "operation " << i;
        EXPECT_EQ(c.op->producer, c.producer) << "operation " << i;
        EXPECT_EQ(c.op->consumer, c.consumer) << "operation " << i;
        ++i;
    }
}

}  // namespace duolux::test
