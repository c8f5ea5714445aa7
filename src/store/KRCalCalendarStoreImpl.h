#pragma once
// The calendar store as its own sources, its tests and tools see it: the public face
// (store/KRCalCalendarStore.h) plus the parts behind it. Code outside src/store that only reads,
// inserts, deletes and saves includes store/DefaultStore.h or the public header; code that works
// the store file itself (attaching a file, moving the store's folder, retry policies, backups) or
// drives the store's queues from tests includes this one.
//
// Test hooks, for tests and tools only, carry the prefix TEST_.
#include "store/KRCalCalendarStore.h"
#include "store/StoreOpener.h"
