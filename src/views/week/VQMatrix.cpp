/*
 * Stores an all-day grid as one vector of cells per day column, each as long as m_rows. Writers
 * first check every column an item spans and only then write, so an item takes the same row
 * throughout or nothing changes. Keys are kept beside the items, so comparing cells needs no new
 * key lookup.
 */
#include "views/week/VQMatrix.h"

#include "views/week/ProfileDictionary.h"

#include "viewobjects/VQCalendarItem.h"

VQMatrix::VQMatrix(uint64_t rows, uint64_t columns) : m_columns(size_t(columns), std::vector<Cell>(size_t(rows))), m_rows(rows) {}

VQItemPtr VQMatrix::objectAtRow(uint64_t row, uint64_t column) const
{
    if (column >= numberOfColumns() || row >= m_rows)
        return nullptr;
    return m_columns[size_t(column)][size_t(row)].item;
}

bool VQMatrix::setObject(const VQItemPtr& item, uint64_t row, uint64_t firstColumn, uint64_t lastColumn)
{
    if (firstColumn > lastColumn)
        return true;
    if (row >= m_rows || lastColumn >= numberOfColumns())
        return false;
    // A null item has an empty key, so it cannot blank a cell whose item has a non-empty one.
    const QString key = item ? weekItemKey(*item) : QString();
    for (uint64_t c = firstColumn; c <= lastColumn; ++c) {
        if (!isFreeFor(m_columns[size_t(c)][size_t(row)], key))
            return false;
    }
    for (uint64_t c = firstColumn; c <= lastColumn; ++c)
        m_columns[size_t(c)][size_t(row)] = Cell{item, key};
    return true;
}

uint64_t VQMatrix::fillFirstEmptySpotInColumn(uint64_t firstColumn, const VQItemPtr& item, uint64_t lastColumn)
{
    // Columns outside the grid also give 0 without writing, so a result of 0 alone does not prove
    // the item was placed.
    if (firstColumn > lastColumn || lastColumn >= numberOfColumns())
        return 0;
    const QString key = item ? weekItemKey(*item) : QString();
    // The search ends because rows added by growth are empty and therefore free.
    for (uint64_t row = 0;; ++row) {
        if (row >= m_rows)
            augmentRowBufferLimit();
        bool free = true;
        for (uint64_t c = firstColumn; c <= lastColumn && free; ++c)
            free = isFreeFor(m_columns[size_t(c)][size_t(row)], key);
        if (!free)
            continue;
        for (uint64_t c = firstColumn; c <= lastColumn; ++c)
            m_columns[size_t(c)][size_t(row)] = Cell{item, key};
        return row;
    }
}

int64_t VQMatrix::rowOfObject(const VQItemPtr& item, uint64_t column) const
{
    if (!item || column >= numberOfColumns())
        return kNotFound;
    const QString key = weekItemKey(*item);
    const std::vector<Cell>& cells = m_columns[size_t(column)];
    for (size_t row = 0; row < cells.size(); ++row) {
        // The item test matters because empty cells carry an empty key, which would match an item
        // without an ID.
        if (cells[row].item && cells[row].key == key)
            return int64_t(row);
    }
    return kNotFound;
}

void VQMatrix::ensureRows(uint64_t rows)
{
    while (m_rows < rows)
        augmentRowBufferLimit();
}

void VQMatrix::augmentRowBufferLimit()
{
    // Starting from 0 rows, ensureRows(60) grows to 50, then 100. Existing cells keep their place.
    m_rows += kRowGrowth;
    for (auto& column : m_columns)
        column.resize(size_t(m_rows));
}
