/*
 * Defines the shared names, compares and converts the variants that editors pass around, and
 * counts beeps. The comparisons test validity first, because an invalid variant means no value and
 * must stay distinct from an empty one.
 */
#include "editors/core/EditorTypes.h"
#include "platform/StaticInit.h"

#include <QApplication>
#include <QSet>

#include <atomic>

namespace EditorValues {

// Reduces the list to day and week pairs, so order and repeats drop out: (2, 1), (5, -1), (2, 1)
// equals (5, -1), (2, 1). A missing key reads as 0.
static QSet<QPair<int, int>> nthSet(const QVariant& v)
{
    QSet<QPair<int, int>> out;
    for (const QVariant& e : v.toList()) {
        const QVariantMap m = e.toMap();
        out.insert({m.value(EditorKeys::dayOfTheWeek).toInt(), m.value(EditorKeys::weekNumber).toInt()});
    }
    return out;
}

bool sameNthWeekDays(const QVariant& a, const QVariant& b)
{
    // An invalid variant and an empty list both give an empty set, so this test is what tells them
    // apart.
    if (a.isValid() != b.isValid())
        return false;
    return nthSet(a) == nthSet(b);
}

bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.isValid() != b.isValid())
        return false;
    // Two invalid variants are equal; otherwise QVariant compares, which treats the int 1 and the
    // double 1.0 as equal.
    return !a.isValid() || a == b;
}

QVariant numberList(const QList<int>& values)
{
    QVariantList out;
    for (int v : values)
        out.append(v);
    return out;
}

// Invalid and empty variants both return an empty list, so a caller that must tell them apart has
// to check isValid() first. An entry that is not a number becomes 0.
QList<int> numbersOf(const QVariant& list)
{
    QList<int> out;
    for (const QVariant& v : list.toList())
        out.append(v.toInt());
    return out;
}

} // namespace EditorValues

namespace EditorBeep {
// A running total that is not reset here: compare count() before and after an action to learn
// whether it beeped.
static std::atomic<int> g_count{0};
void beep()
{
    ++g_count;
    QApplication::beep();
}
int count() { return g_count; }
} // namespace EditorBeep

// These strings are stored as they stand, so changing one would leave sections remembered under
// the old text unmatched.
const QString SubEditorSectionTypeIcon KR_CONSTANT_LEVEL(0) = QStringLiteral("Icon");
const QString SubEditorSectionTypeTags KR_CONSTANT_LEVEL(0) = QStringLiteral("Tags");
const QString SubEditorSectionTypeAttendees KR_CONSTANT_LEVEL(0) = QStringLiteral("Attendees");
const QString SubEditorSectionTypeComments KR_CONSTANT_LEVEL(0) = QStringLiteral("Comments");
const QString SubEditorSectionTypeURL KR_CONSTANT_LEVEL(0) = QStringLiteral("URL");
const QString SubEditorSectionTypeAttachments KR_CONSTANT_LEVEL(0) = QStringLiteral("Attachments");
const QString SubEditorSectionTypePhotos KR_CONSTANT_LEVEL(0) = QStringLiteral("Photos");
const QString SubEditorSectionTypeProjectContext KR_CONSTANT_LEVEL(0) = QStringLiteral("Project & Context");
const QString SubEditorSectionTypeActionPriorityPercent KR_CONSTANT_LEVEL(0) = QStringLiteral("Action, Priority & Percent Complete");
const QString SubEditorSectionTypeSubtasks KR_CONSTANT_LEVEL(0) = QStringLiteral("Subtasks / Checklist Items");
namespace EditorKeys {
const QString relativeTrigger KR_CONSTANT_LEVEL(0) = QStringLiteral("relativeTrigger");
const QString absoluteTriggerDate KR_CONSTANT_LEVEL(0) = QStringLiteral("absoluteTriggerDate");
// nthWeekDay() writes entries under these two keys and nthSet() reads them back.
const QString dayOfTheWeek KR_CONSTANT_LEVEL(0) = QStringLiteral("dayOfTheWeek");
const QString weekNumber KR_CONSTANT_LEVEL(0) = QStringLiteral("weekNumber");
const QString SuppressConfirmDiscardEditorChanges KR_CONSTANT_LEVEL(0) = QStringLiteral("SuppressConfirmDiscardEditorChanges");
} // namespace EditorKeys
