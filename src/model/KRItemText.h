#pragma once
// Texts made from an item's values, for callers that have read the values already.
#include <QString>

class KRCoreCalCalendarItemProtocol;

namespace krmodel {

// The title with the item's icons before or after it (the title alone without icons).
QString titleWithIcons(const QString& title, const QString& icons, bool iconsInFront);

// The item's notes set as its setNotes sets them, with the text's kind given by a caller that
// knows it (a body converted to HTML) instead of found by searching the text for markup.
void setNotesOfKind(KRCoreCalCalendarItemProtocol& item, const QString& text, bool isHTML);

} // namespace krmodel
