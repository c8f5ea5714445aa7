#pragma once
// Keys of an entity's userInfo that change how the object store lays out or reads its table.
#include <QString>

namespace objectstore::entityhints {

// On a root entity, true: no index on its table's entity column (its kinds are never fetched
// one at a time without a predicate, so the index would only cost every insert).
extern const QString kNoEntityIndex;
// True: the entity has few rows in a table it shares with many; its filtered fetches may lead
// with the entity index.
extern const QString kFewRowsInSharedTable;

} // namespace objectstore::entityhints
