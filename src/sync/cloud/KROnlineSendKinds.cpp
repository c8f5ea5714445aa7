/*
 * Lays the record kinds out as two tables, one of changed records and one of deletions, and
 * answers lookups by walk position or kind name. Both tables are built together on first use from
 * KROnlineRecordKinds::kinds() and never altered afterwards, so the row pointers handed out stay
 * valid and can be kept between steps. The next-position functions probe the lookups one position
 * at a time, which leaves the rules on valid positions in the lookups alone.
 */
#include "sync/cloud/KROnlineSendKinds.h"

namespace kroKinds {

// The nil test keeps tombstones without an objectInfo on the notes side; with kVoiceNote this
// splits them with no overlap.
const QString kNotVoiceNote = QStringLiteral("objectInfo == nil OR objectInfo != 'isVoiceNote'");
const QString kVoiceNote = QStringLiteral("objectInfo == 'isVoiceNote'");
// A service error for these ends the run: what comes later refers to them.
const QStringList kCritical = {QStringLiteral("calendars"),     QStringLiteral("tasks"),          QStringLiteral("events"),
                               QStringLiteral("taskTemplates"), QStringLiteral("eventTemplates"), QStringLiteral("exceptions")};

struct Kinds {
    std::vector<KROnlineKind> edits;   // index k-1
    std::vector<KROnlineKind> deletes; // index k-1
};

// Kind k (from 1) of the record kinds sits at positions 2k-1 (deletions) and 2k (changes).
const Kinds& kinds()
{
    static const Kinds all = [] {
        Kinds k;
        int index = 1;
        for (const KROnlineRecordKind& kind : KROnlineRecordKinds::kinds()) {
            const QString filter = kind.name == QLatin1String("notes")        ? kNotVoiceNote
                                   : kind.name == QLatin1String("voiceNotes") ? kVoiceNote
                                                                              : QString();
            // Values follow KROnlineKind's field order. A deletion row is never critical and has
            // no outgoing block.
            k.deletes.push_back({2 * index - 1, kind.name, kind.sendingClasses, kind.deleteDateKey, false, nullptr, filter});
            k.edits.push_back({2 * index, kind.name, kind.sendingClasses, kind.editDateKey, kCritical.contains(kind.name),
                               KROnlineRecordKinds::outgoingBlock(kind.name), {}});
            ++index;
        }
        return k;
    }();
    return all;
}

} // namespace kroKinds

namespace KROnlineSendKinds {

const KROnlineKind* editKindAtPosition(int position)
{
    // Position 36 is refused here, so the record walk ends at 34 (index 16); attachmentEditKind()
    // gives that last row.
    if (position < 2 || position >= kAttachmentEditPosition || position % 2 != 0)
        return nullptr;
    return &kroKinds::kinds().edits[size_t(position / 2 - 1)];
}

const KROnlineKind* deleteKindAtPosition(int position)
{
    if (position < 1 || position > kLastPosition || position % 2 == 0)
        return nullptr;
    // Position 35 gives index 17, the eighteenth kind.
    return &kroKinds::kinds().deletes[size_t((position + 1) / 2 - 1)];
}

const KROnlineKind* attachmentEditKind() { return &kroKinds::kinds().edits.back(); }

int nextEditPosition(int position)
{
    // The search starts after the given position: 0 yields 2, and 34 yields 37, the end mark.
    for (int p = position + 1; p <= kLastPosition; ++p)
        if (editKindAtPosition(p))
            return p;
    return kLastPosition + 1;
}

int nextDeletePosition(int position)
{
    for (int p = position + 1; p <= kLastPosition; ++p)
        if (deleteKindAtPosition(p))
            return p;
    return kLastPosition + 1;
}

const KROnlineKind* deleteKindNamed(const QString& name)
{
    for (const KROnlineKind& k : kroKinds::kinds().deletes)
        if (k.name == name)
            return &k;
    return nullptr;
}

} // namespace KROnlineSendKinds
