#include "editors/core/EditorTypes.h"

#include <QApplication>
#include <QSet>

#include <atomic>

namespace EditorValues {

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
    if (a.isValid() != b.isValid())
        return false;
    return nthSet(a) == nthSet(b);
}

bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || a == b;
}

QVariant numberList(const QList<int>& values)
{
    QVariantList out;
    for (int v : values)
        out.append(v);
    return out;
}

QList<int> numbersOf(const QVariant& list)
{
    QList<int> out;
    for (const QVariant& v : list.toList())
        out.append(v.toInt());
    return out;
}

} // namespace EditorValues

namespace EditorBeep {
static std::atomic<int> g_count{0};
void beep()
{
    ++g_count;
    QApplication::beep();
}
int count() { return g_count; }
} // namespace EditorBeep
