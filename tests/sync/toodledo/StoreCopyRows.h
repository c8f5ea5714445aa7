#pragma once
// Every row of every table of a store copy but the store's metadata, for comparing two copies
// after the same change went through the objects and through the rows; a new tag's uid is made
// at random, so it is masked.
#include "support/StoreFileRows.h"

#include <QRegularExpression>

namespace toodledo_test {

inline QStringList storeCopyRows(const QString& path)
{
    const auto randomUid = [](const QString& table, const QString& column, QString& value) {
        if (table == QLatin1String("ZKRTAG") && column == QLatin1String("ZUID"))
            value = QStringLiteral("(random)");
    };
    return testsupport::storeFileRows(path, randomUid).filter(QRegularExpression(QStringLiteral("^(?!Z_METADATA\\|)")));
}

} // namespace toodledo_test
