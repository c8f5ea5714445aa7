#pragma once
// A grid of items stored by columns: which item takes which row in which day column of an
// all-day pane. Cells compare items by identity (CorvaneID). Not thread-safe: one preparation
// fills it, then it is only read.
#include "views/week/WeekItems.h"

#include <vector>

class VQMatrix {
public:
    static constexpr uint64_t kRowGrowth = 50;

    VQMatrix(uint64_t rows, uint64_t columns);

    uint64_t numberOfRows() const { return m_rows; }
    uint64_t numberOfColumns() const { return uint64_t(m_columns.size()); }
    // Null for an empty cell or one outside the grid.
    VQItemPtr objectAtRow(uint64_t row, uint64_t column) const;
    // Writes the item into the row from the first to the last column when none of those cells
    // holds another item; false (nothing written) otherwise or outside the grid. A first column
    // after the last writes nothing and succeeds.
    bool setObject(const VQItemPtr& item, uint64_t row, uint64_t firstColumn, uint64_t lastColumn);
    // The lowest row free (or the item's own) across the columns, after writing the item there;
    // grows the grid as needed. A first column after the last gives row 0 without writing.
    uint64_t fillFirstEmptySpotInColumn(uint64_t firstColumn, const VQItemPtr& item, uint64_t lastColumn);
    // The first row of the column holding the item; kNotFound for none or a null item.
    int64_t rowOfObject(const VQItemPtr& item, uint64_t column) const;
    // Grows by whole steps of kRowGrowth rows until the grid has at least `rows`.
    void ensureRows(uint64_t rows);

private:
    struct Cell {
        VQItemPtr item;
        QString key;
    };
    bool isFreeFor(const Cell& cell, const QString& key) const { return !cell.item || cell.key == key; }
    void augmentRowBufferLimit();

    std::vector<std::vector<Cell>> m_columns;
    uint64_t m_rows = 0;
};
