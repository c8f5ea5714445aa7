/*
 * Recognises events of the birthday calendar and shows the person behind one as a small read-only
 * popup. The opener checks the event's calendar source, fetches the event, cuts the person's UID
 * out of its identifier, looks that person up in the address book and turns the contact into text
 * lines, one label each. A miss at any of these steps returns false before a card that is already
 * open is touched. The popup deletes itself on closing, so the opener keeps just a guarded pointer
 * to it.
 */
#include "views/week/controller/BirthdayPerson.h"

#include "common/logging/KRLog.h"
#include "contacts/ABContact.h"
#include "systemcalendar/SystemViewFetching.h"

#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace {

const QString kBirthdaySuffix = QStringLiteral("-birthday");
const QString kAnniversarySuffix = QStringLiteral("-anniversary");

// The values of a multi-valued group, each "label: value" when it has a label.
QStringList labelledValues(const QVariantList& dictionaries)
{
    QStringList out;
    for (const QVariant& entry : dictionaries) {
        const QVariantMap map = entry.toMap();
        const QString value = map.value(ABKeys::kValue).toString();
        if (value.isEmpty())
            continue;
        const QString label = map.value(ABKeys::kLabel).toString().toLower();
        out << (label.isEmpty() ? value : label + QStringLiteral(": ") + value);
    }
    return out;
}

} // namespace

bool weekbirthdays::isBirthday(const CorvaneIDPtr& id) { return id && id->calendarSource() == kBirthdayCalendarSource; }

QString weekbirthdays::personUIDForEventUID(const QString& eventUID)
{
    // "AB12-birthday" gives "AB12". A UID that is nothing but a suffix fails the strict size test
    // and ends, like a UID without either suffix, in the empty result.
    for (const QString& suffix : {kBirthdaySuffix, kAnniversarySuffix})
        if (eventUID.size() > suffix.size() && eventUID.endsWith(suffix))
            return eventUID.chopped(suffix.size());
    return {};
}

QStringList KRDPersonCardOpener::cardLines(const ABContact& person)
{
    QStringList lines;
    const QString name = person.contactName();
    lines << (name.isEmpty() ? person.nickname() : name);
    if (const QDateTime birthday = person.birthday(); birthday.isValid())
        lines << QStringLiteral("Birthday: ") + QLocale().toString(birthday.date(), QLocale::LongFormat);
    lines << labelledValues(person.emailDictionaries());
    lines << labelledValues(person.phoneDictionaries());
    return lines;
}

bool KRDPersonCardOpener::openPersonForBirthday(const CorvaneIDPtr& birthday, QWidget* anchor)
{
    if (!weekbirthdays::isBirthday(birthday))
        return false;
    const std::optional<EKEvent> event = systemcalendar::ekEventWithIdentifier(birthday);
    const QString uid = event ? weekbirthdays::personUIDForEventUID(event->calendarItemIdentifier) : QString();
    // The UID only selects a person of the book; it never becomes an address or a command.
    const ABContact::Ptr person = uid.isEmpty() ? nullptr : ABContact::contactWithRecordIDString(uid);
    if (!person)
        return false;
    // Closing destroys the old card, after which the guarded pointer reads null by itself.
    if (m_card)
        m_card->close();
    auto* card = new QFrame(anchor, Qt::Popup);
    card->setObjectName(QStringLiteral("birthdayPersonCard"));
    card->setAttribute(Qt::WA_DeleteOnClose);
    card->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(card);
    for (const QString& line : cardLines(*person)) {
        auto* label = new QLabel(line, card);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    card->adjustSize();
    // A popup is a window of its own, so the anchor's top right corner has to be given in screen
    // coordinates.
    if (anchor)
        card->move(anchor->mapToGlobal(QPoint(anchor->width(), 0)));
    card->show();
    m_card = card;
    return true;
}
