#pragma once
// Steps a bound statement to its end, touching every column of every row as an object fetch
// would; the number of rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstddef>

inline size_t readAllRows(sqlite3_stmt* st)
{
    size_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0, n = sqlite3_column_count(st); c < n; ++c)
            benchmark::DoNotOptimize(sqlite3_column_value(st, c));
        ++rows;
    }
    return rows;
}
