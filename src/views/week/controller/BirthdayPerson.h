#pragma once
// Birthdays of the system's birthday calendar are not edited: the grid shows the person from the
// address book instead, read-only. The week controller asks through KRDBirthdayPersonOpener, so a
// shared contact opener of the calendar views can take the place of the least one here.
//
// Thread rules: main thread (the address book is read on the calling thread's client).
#include "store/CorvaneID.h"

#include <QPointer>
#include <QStringList>

class ABContact;
class QWidget;

namespace weekbirthdays {
// The source type the system's birthday calendar has in a CorvaneID.
constexpr qint64 kBirthdayCalendarSource = 5;
bool isBirthday(const CorvaneIDPtr& id);
// The address book's UID of the person behind a birthday or anniversary event's UID (the data
// server names them "<person UID>-birthday" and "-anniversary"); empty for any other UID.
QString personUIDForEventUID(const QString& eventUID);
} // namespace weekbirthdays

class KRDBirthdayPersonOpener {
public:
    virtual ~KRDBirthdayPersonOpener() = default;
    // Shows the person behind the birthday at the anchor; false when there is none to show.
    virtual bool openPersonForBirthday(const CorvaneIDPtr& birthday, QWidget* anchor) = 0;
};

// The least opener: finds the person by the birthday event's UID in the address book and shows a
// read-only card (name, birthday, e-mail addresses, phone numbers) as a popup at the anchor.
// Values from the book are shown as plain text.
class KRDPersonCardOpener final : public KRDBirthdayPersonOpener {
public:
    bool openPersonForBirthday(const CorvaneIDPtr& birthday, QWidget* anchor) override;
    // The card's lines for a person, in the order shown.
    static QStringList cardLines(const ABContact& person);
    // The card shown last, while it is open.
    QWidget* card() const { return m_card; }

private:
    QPointer<QWidget> m_card;
};
