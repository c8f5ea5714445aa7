#pragma once
// What the builders of a batch (a VQSharedCalendarCopies scope on this thread) read once for all
// of its items instead of once per item, and what they keep across batches. For the view-object
// sources only.
#include "store/CorvaneID.h"

#include <QColor>

class KRCalEvent;

namespace vqobjects {

// The event's own colour `own` (its itemColor) when set, else its first tag's as
// KRCalEvent::ownOrTagColor gives it. Inside a batch on the context's thread the context is asked
// once whether it holds any tag; without one no event's tags are read.
QColor ownOrTagColor(const KRCalEvent& event, const QColor& own);

// CorvaneID::CorvaneIDFromObject. The identities of the store's own events (their class and
// object ID alone) are kept per thread, so the copy and the view item of one event, built in
// separate batches, share one identity instead of making it twice. Identities are never changed
// once made.
CorvaneIDPtr corvaneIDOf(const objectstore::ObjectPtr& object);

} // namespace vqobjects
