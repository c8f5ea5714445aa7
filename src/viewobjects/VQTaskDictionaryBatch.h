#pragma once
// A batch of task item dictionaries (VQFlatItemDictionaryForTask, VQItemDictionaryForTask) built on
// one thread, as a view's full load builds them: while a scope is open, what every task of the
// batch would read alike is read once for all of them: the clock and the display day it falls on,
// each entity's attribute descriptions, each calendar's and project's read-only flag and colour,
// and whether the task's context holds any tag at all. Keep the store unchanged while a scope is
// open. Scopes nest: the outermost serves. Without a scope every task reads all of it itself.
#include <memory>

class VQTaskDictionaryBatch {
public:
    VQTaskDictionaryBatch();
    ~VQTaskDictionaryBatch();
    VQTaskDictionaryBatch(const VQTaskDictionaryBatch&) = delete;
    VQTaskDictionaryBatch& operator=(const VQTaskDictionaryBatch&) = delete;

    struct Reads;

private:
    std::unique_ptr<Reads> m_reads; // null in a nested scope
};
