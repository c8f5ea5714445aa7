#pragma once
// The least outgoing form of a record kind for the send step: "uid" and "lastUpdated" first,
// then the kind's texts ("title", "url", "notes" where the kind has them and they are not
// empty) and, for items, the uid of their calendar. Never a null value. Nothing (an empty map)
// when the sync record has no uid.
//
// The kinds' full outgoing forms belong with their incoming ones in the record transformer;
// until each kind has one there, the send step uses these.
//
// Thread rules: inside the engine's store blocks only.
#include "sync/cloud/KROnlineSendKinds.h"

namespace KROnlineOutgoingRecords {
// Any kind: uid, lastUpdated and the texts.
QVariantMap basicRecord(const objectstore::ObjectPtr& object, const KRAbstractSyncInfo& record, const KRSyncAccount& account,
                        KRCalCalendarStore* store);
// Tasks, events and notes: the basic record with "calendar" (the calendar's uid at the service).
QVariantMap itemRecord(const objectstore::ObjectPtr& object, const KRAbstractSyncInfo& record, const KRSyncAccount& account,
                       KRCalCalendarStore* store);
// Attachments: "item" (the owner's uid), "seq", "type" and the payload's reference: "contactUid"
// for a contact, "blobInfo" (the upload's answer) for a picture or recording. Nothing while the
// payload is not up, for an owner without uid, or for other types.
QVariantMap attachmentRecord(const objectstore::ObjectPtr& object, const KRAbstractSyncInfo& record, const KRSyncAccount& account,
                             KRCalCalendarStore* store);
} // namespace KROnlineOutgoingRecords
