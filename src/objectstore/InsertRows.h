#pragma once
// Rows of several entities written without objects in one transaction: ManagedObjectContext::
// insertRows for many batches (same contract, one notice, one commit: an account attach writes
// its records of every class so).
#include "objectstore/ManagedObjectContext.h"

namespace objectstore {

struct NewRows {
    QString entityName;
    QStringList keys;
    // A string attribute's value may come as its UTF-8 bytes (a QByteArray): stored as that text.
    std::vector<QVariantList> rows;
    // Values every row of the batch takes (keys not among `keys`): bound once per statement.
    QStringList sharedKeys;
    QVariantList shared;
};

// *ids (when given) gets the new IDs in the batches' order.
bool insertRows(ManagedObjectContext& context, const std::vector<NewRows>& batches, std::vector<ObjectID>* ids = nullptr,
                Error* error = nullptr);

} // namespace objectstore
