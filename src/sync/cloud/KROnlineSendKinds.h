#pragma once
// The record kinds of the cloud service in the order the engine walks them. Positions run from
// 1 to 36: 2k is kind k's changed records, 2k-1 its deletions. The send step uses the even
// positions 2-34, the deletion steps every odd one, the attachment send position 36.
#include "sync/cloud/KROnlineRecordKinds.h"

#include <QString>
#include <QStringList>

struct KROnlineKind {
    int position = 0;
    QString name;          // request path and body key
    QStringList classes;   // store classes whose records belong to the kind
    QString dateKey;       // key in the server date states
    bool critical = false; // a service error for the kind ends the run
    KROnlineRecordKinds::OutgoingBlock outgoing; // changed positions only: the kind's own record form
    QString tombstoneFilter; // deletion positions: extra condition on the kind's tombstones
};

namespace KROnlineSendKinds {
inline constexpr int kLastPosition = 36;
inline constexpr int kAttachmentEditPosition = 36;
inline constexpr int kBatchSize = 25;
// Titles and addresses at least this long are held back: the service refuses them.
inline constexpr int kMaxTextLength = 500;

// The row at a position, or null where the walk has nothing (odd positions for sends, 36 for
// the record send step, positions outside 1-36).
const KROnlineKind* editKindAtPosition(int position);
const KROnlineKind* deleteKindAtPosition(int position);
// The attachments' changed row (position 36, sent after their files).
const KROnlineKind* attachmentEditKind();
// The next position after `position` that has a row, or kLastPosition + 1.
int nextEditPosition(int position);
int nextDeletePosition(int position);
// The deletion row of a service kind name ("alarms"), or null.
const KROnlineKind* deleteKindNamed(const QString& name);
} // namespace KROnlineSendKinds
