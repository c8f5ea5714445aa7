#include "GalleryFixture.h"

#include "model/KRCalCalendar.h"

#include "common/colors/Contrast.h"
#include "common/widgets/DatePicker.h"
#include "store/KRCalCalendarStore.h"

#include <QAbstractSpinBox>
#include <algorithm>
#include <QFontMetrics>


namespace gallery {

namespace {

// A label's text as drawn: rich text and mnemonics aside.
QString shownText(const QString& text)
{
    // "&&" draws one "&"; a single one marks the mnemonic and is not drawn.
    QString t = text;
    t.replace(QStringLiteral("&&"), QString(QChar(0xE000)));
    t.remove(QLatin1Char('&'));
    t.replace(QChar(0xE000), QLatin1Char('&'));
    return t;
}

bool isElided(const QString& text) { return text.endsWith(QChar(0x2026)); }

} // namespace

QStringList textsThatDontFit(QWidget* root)
{
    QStringList out;
    const auto widgets = root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root) || w->width() <= 0)
            continue;
        QString text;
        int room = 0;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()) || label->wordWrap() || !label->pixmap().isNull())
                continue;
            // A label with a buddy shows its '&' as the mnemonic's underline.
            text = label->buddy() ? shownText(label->text()) : label->text();
            room = label->contentsRect().width() - 2 * label->margin() - 2 * label->indent() * (label->indent() > 0);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = shownText(button->text());
            // The style's own padding and the icon take part of the button.
            room = button->width() - (button->icon().isNull() ? 0 : button->iconSize().width() + 4) - 8;
        } else {
            continue;
        }
        if (text.isEmpty() || isElided(text))
            continue;
        // A plain label's lines are measured one by one.
        int needed = 0;
        for (const QString& line : text.split(u'\n'))
            needed = std::max(needed, QFontMetrics(w->font()).horizontalAdvance(line));
        if (needed > room)
            out << QStringLiteral("%1 \"%2\" needs %3, has %4").arg(w->metaObject()->className(), text).arg(needed).arg(room);
    }
    return out;
}

QStringList fieldsThatDontRead(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || !(qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w)))
            continue;
        if (auto* picker = qobject_cast<QNDatePicker*>(w); picker && picker->isNoDate())
            continue; // its text is hidden under "None"
        if (auto* picker = qobject_cast<QNDatePicker*>(w->parentWidget()); picker && picker->isNoDate())
            continue;
        const QPalette& p = w->palette();
        const QPalette::ColorGroup group = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
        const double ratio = KRContrast::ratio(KRContrast::over(p.color(group, QPalette::Text), p.color(group, QPalette::Base)), p.color(group, QPalette::Base));
        if (ratio < 4.5)
            out << QStringLiteral("%1 %2: %3").arg(w->metaObject()->className(), w->accessibleName()).arg(ratio, 0, 'f', 2);
    }
    return out;
}

void GalleryFixture::SetUp()
{
    DefaultStoreFixture::SetUp();
    platform::Clock::set(now());
    calendar->setColor(QColor(0x35, 0x84, 0xe4));
    work = calendarTitled(QStringLiteral("Work"), QColor(0xe6, 0x61, 0x00));
    family = calendarTitled(QStringLiteral("Family"), QColor(0x2e, 0xc2, 0x7e));
    // A long title with an ampersand, for the calendar filter.
    calendarTitled(QStringLiteral("Birthdays & Anniversaries of the Extended Family"), QColor(0x91, 0x41, 0xac));
    save();
    setSetting(QStringLiteral("KRDefaultCalendarID_URL"), calendar->uriRepresentation().toString());
    // Weeks from Monday in the week and month views, so the sample week is one page.
    setSetting(KRDefaultKeys::KRFirstDayOfWeekView, 2);
    setSetting(KRDefaultKeys::KRFirstDayOfMonthView, 2);

    // Monday: two that overlap by half.
    designReview = event(QStringLiteral("Design review"), work, day(14, 10), day(14, 11));
    event(QStringLiteral("Call with Ana"), calendar, day(14, 10, 30), day(14, 11, 30));
    event(QStringLiteral("Gym"), calendar, day(14, 18), day(14, 19));
    // Tuesday: three in a chain, the middle one inside the first.
    budget = event(QStringLiteral("Budget planning"), work, day(15, 14), day(15, 15, 30));
    event(QStringLiteral("Dentist"), calendar, day(15, 14, 30), day(15, 15));
    event(QStringLiteral("Sprint retro"), work, day(15, 15), day(15, 16));
    event(QStringLiteral("Team offsite"), work, day(15), day(15), true);
    // Wednesday (today): adjacent events and a long title.
    event(QStringLiteral("Quarterly business review with the regional sales and marketing leadership team"), work, day(16, 9), day(16, 10, 30));
    event(QStringLiteral("Lunch with Ana"), calendar, day(16, 13), day(16, 14));
    event(QStringLiteral("Standup"), work, day(16, 14), day(16, 14, 30));
    event(QStringLiteral("Conference in Lisbon"), work, day(16), day(18), true);
    // An evening flight into the next morning.
    event(QStringLiteral("Night train to Lisbon"), calendar, day(15, 22), day(16, 7));
    // Thursday and Friday.
    event(QStringLiteral("1:1 with Sam"), work, day(17, 11), day(17, 11, 30));
    event(QStringLiteral("Parents' evening"), family, day(17, 19), day(17, 20, 30));
    event(QStringLiteral("Release party"), work, day(18, 17), day(18, 20));
    // The weekend.
    event(QStringLiteral("Grandma's birthday"), family, day(19), day(19), true);
    event(QStringLiteral("Brunch"), family, day(20, 11), day(20, 12, 30));

    task(QStringLiteral("Call plumber"), platform::noDateTime, day(14));
    task(QStringLiteral("Buy milk"), platform::noDateTime, day(16, 18), true);
    task(QStringLiteral("Prepare slides for the quarterly business review"), platform::noDateTime, day(16, 9), true);
    passport = task(QStringLiteral("Renew passport"), day(14), day(17));
    task(QStringLiteral("File taxes"), platform::noDateTime, day(18));
    undatedTask = task(QStringLiteral("Read book"), platform::noDateTime, platform::noDateTime);
    save();
    spin();
}

void GalleryFixture::storeEmptied()
{
    // The base makes a "Home" for each test: the earlier tests' go, so the filter lists one.
    auto request = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true);
    for (auto& existing : store->objectsForFetchRequest<KRCalCalendar>(*request))
        if (existing->title() == QStringLiteral("Home"))
            store->deleteObjectWithID(existing->objectID());
}

void GalleryFixture::TearDown()
{
    DefaultStoreFixture::TearDown();
}

std::shared_ptr<KRCalCalendar> GalleryFixture::calendarTitled(const QString& title, const QColor& color)
{
    // Calendars outlive a test (only items are emptied): each is made once, as a user has one.
    auto request = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true);
    for (auto& existing : store->objectsForFetchRequest<KRCalCalendar>(*request))
        if (existing->title() == title)
            return existing;
    auto made = store->insertNewObjectOfType<KRCalCalendar>();
    made->setTitle(title);
    made->setColor(color);
    return made;
}

KRCalEvent::Ptr GalleryFixture::event(const QString& title, const std::shared_ptr<KRCalCalendar>& in, platform::TimeValue start,
                                      platform::TimeValue end, bool allDay)
{
    auto e = store->insertNewObjectOfType<KRCalEvent>();
    e->setTitle(title);
    e->setCalendar(in);
    e->setIsAllDay(allDay);
    e->setStartTime(start);
    e->setEndTime(end);
    return e;
}

std::shared_ptr<KRCalTask> GalleryFixture::task(const QString& title, platform::TimeValue start, platform::TimeValue due, bool dueTimed)
{
    auto t = store->insertNewObjectOfType<KRCalTask>();
    t->setTitle(title);
    t->setCalendar(calendar);
    if (!platform::isNoDate(start))
        t->setStartTime(start);
    if (!platform::isNoDate(due)) {
        // The kind first: a date-only due is stored as its day, a timed one as it is.
        t->setDueDateIncludesTime(dueTimed);
        t->setDueTime(due);
    }
    return t;
}

} // namespace gallery
