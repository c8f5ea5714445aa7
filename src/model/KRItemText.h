#pragma once
// Texts made from an item's values, for callers that have read the values already.
#include <QString>

namespace krmodel {

// The title with the item's icons before or after it (the title alone without icons).
QString titleWithIcons(const QString& title, const QString& icons, bool iconsInFront);

} // namespace krmodel
