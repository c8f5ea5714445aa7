#pragma once
// The default store as the model sees it, for code that only reads, inserts, deletes and saves
// objects of it: such code needn't see the calendar store's own declarations.
class KRModelStore;

namespace calstore {
// The default calendar store, made on first use (the store file opens then); main thread, like
// KRCalCalendarStore::defaultCalendarStore().
KRModelStore* defaultModelStore();
} // namespace calstore
