#pragma once
// Attribute descriptions looked up once per entity, for hot paths that read an object's values by
// description (ManagedObject::valueForAttribute) instead of by name on every read.
//
// A Table is a struct built from an entity (`explicit Table(const EntityDescription&)`) holding
// the descriptions it reads and `bool complete` (every one found). Tables are made only for the
// entities of the program's model (KRModel::model(), which lives until exit), so a table's
// descriptions never dangle and an entity's address is never reused for another; any other
// object gets none and its caller reads by name. Thread-safe: each thread keeps its last answer.
#include "model/KRModel.h"
#include "objectstore/ManagedObject.h"
#include "objectstore/Model.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace krmodel {

template <class Table>
const Table* attributeTableFor(const objectstore::ManagedObject& object)
{
    struct Last {
        const objectstore::EntityDescription* entity = nullptr;
        const Table* table = nullptr;
    };
    thread_local Last last;
    const objectstore::EntityDescription* entity = &object.entity();
    if (entity == last.entity)
        return last.table;
    static std::mutex mutex; // guards tables
    static std::vector<std::pair<const objectstore::EntityDescription*, std::unique_ptr<const Table>>> tables;
    const Table* table = nullptr;
    {
        std::lock_guard lock(mutex);
        for (const auto& [known, made] : tables)
            if (known == entity)
                table = made.get();
        if (!table) {
            if (entity->model() != KRModel::model().get())
                return nullptr; // not cached: the entity may go with its model
            auto made = std::make_unique<const Table>(*entity);
            table = made.get();
            tables.emplace_back(entity, std::move(made));
        }
    }
    last = {entity, table->complete ? table : nullptr};
    return last.table;
}

} // namespace krmodel
