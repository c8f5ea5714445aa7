#pragma once
// What the builders of a batch (a VQSharedCalendarCopies scope on this thread) read once for all
// of its items instead of once per item. For the view-object sources only.
#include <QColor>

class KRCalEvent;

namespace vqobjects {

// The event's own colour `own` (its itemColor) when set, else its first tag's as
// KRCalEvent::ownOrTagColor gives it. Inside a batch on the context's thread the context is asked
// once whether it holds any tag; without one no event's tags are read.
QColor ownOrTagColor(const KRCalEvent& event, const QColor& own);

} // namespace vqobjects
