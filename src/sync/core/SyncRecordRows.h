#pragma once
// What the engines' page writers read as rows (objectstore::fetchRows), without objects: the
// account's records of a page's uids, and rows by ID.
//
// Threads: the store's.
#include "objectstore/Error.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <utility>

class KRCalCalendarStore;

namespace synccore {

// An account's sync record as its row holds it.
struct RecordRow {
    objectstore::ObjectID record, source;
    QString etag; // the record's sync token
    platform::TimeValue lastModified = platform::noDateTime;
    bool needsSync = false;
    QVariantMap xProperties;
};

// The account's records of items of `className` whose uid is one of `uids`, by uid (records
// without uid left out). False with the error when the read fails.
bool readRecordRows(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className, const QStringList& uids,
                    QHash<QString, RecordRow>* out, objectstore::Error* error);
// The same records' items alone, by uid: for a caller that needs no more of the record.
bool readRecordSources(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className, const QStringList& uids,
                       QHash<QString, objectstore::ObjectID>* out, objectstore::Error* error);

// A request for the rows of `entity` (and its sub-entities) with one of `ids`.
objectstore::FetchRequest rowsWithIDs(const QString& entity, const QList<objectstore::ObjectID>& ids);

// The text and HTML mark of each notes container of `ids`, by ID (added to `out`). False with the
// error when the read fails.
bool readNotesTexts(objectstore::ManagedObjectContext& context, const QList<objectstore::ObjectID>& ids,
                    QHash<objectstore::ObjectID, std::pair<QString, bool>>* out, objectstore::Error* error);

} // namespace synccore
