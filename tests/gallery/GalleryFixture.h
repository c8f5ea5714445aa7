#pragma once
// One fixed sample week (Monday 14 to Sunday 20 December 2026, the clock on Wednesday 09:30) in
// three calendars: all-day, multi-day, overlapping, adjacent and long-titled events, and tasks with
// and without dates. Images go to KR_GALLERY_DIR, named after the screen, palette and scale.
#include "support/DefaultStoreFixture.h"

#include "common/settings/KRDefaultKeys.h"
#include "support/Wait.h"

#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace gallery {

using kr::test::local;

inline QString paletteName() { return qEnvironmentVariable("KR_GALLERY_PALETTE") == QLatin1String("dark") ? QStringLiteral("dark") : QStringLiteral("light"); }
inline int scaleFactor() { return qEnvironmentVariableIntValue("KR_GALLERY_SCALE") == 2 ? 2 : 1; }

// Writes the image when KR_GALLERY_DIR names a folder; returns the file name either way.
inline QString keep(const QPixmap& image, const QString& screen)
{
    const QString name = QStringLiteral("%1-%2-x%3.png").arg(screen, paletteName()).arg(scaleFactor());
    const QString dir = qEnvironmentVariable("KR_GALLERY_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        image.save(QDir(dir).filePath(name));
    }
    return name;
}
inline QString keep(QWidget* w, const QString& screen) { return keep(w->grab(), screen); }

inline void spin(int ms = 50) { kr::test::waitFor([] { return false; }, ms); }

// Every visible label, button and line edit whose text is wider than the room it has and isn't
// elided: "name: text".
QStringList textsThatDontFit(QWidget* root);
// Every visible text field (line edits, spin boxes, date fields holding a date) whose text colour
// reads at less than 4.5:1 on its base: "name: ratio".
QStringList fieldsThatDontRead(QWidget* root);

class GalleryFixture : public kr::test::DefaultStoreFixture {
protected:
    GalleryFixture() : DefaultStoreFixture({QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"), QStringLiteral("KRSmartGroup")}) {}

    static platform::TimeValue day(int d, int h = 0, int m = 0) { return local(2026, 12, d, h, m); }
    static platform::TimeValue now() { return day(16, 9, 30); }

    void SetUp() override;
    void storeEmptied() override;
    void TearDown() override;

    std::shared_ptr<KRCalCalendar> calendarTitled(const QString& title, const QColor& color);
    KRCalEvent::Ptr event(const QString& title, const std::shared_ptr<KRCalCalendar>& in, platform::TimeValue start, platform::TimeValue end,
                          bool allDay = false);
    std::shared_ptr<KRCalTask> task(const QString& title, platform::TimeValue start, platform::TimeValue due, bool dueTimed = false);

    std::shared_ptr<KRCalCalendar> work, family;
    KRCalEvent::Ptr designReview, budget;
    std::shared_ptr<KRCalTask> undatedTask, passport;
};

} // namespace gallery
