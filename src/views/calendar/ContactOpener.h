#pragma once
// Opens the person behind a birthday (or anniversary) of the system's birthday calendar, for the
// month, week and today views. The data server files such an event under the contact's UID with
// "-birthday" or "-anniversary"; that UID is looked up in the user's address book, and only a
// person the book returns is opened, by the UID the book gave. Stored text never reaches a link,
// a path or a command line.
//
// Opening: when the desktop has a handler for "addressbook:" links, "addressbook://<uid>" (the UID
// percent-encoded) goes to the desktop portal's OpenURI over D-Bus, or straight to the handler
// when no portal runs. Without a handler a log line says so and the person's card is shown
// read-only.
//
// Thread rules: main thread (the address book's client belongs to the thread that uses it).
#include "store/CorvaneID.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What a birthday's person looks like to the opener.
struct KRDContactCard {
    QString uid;
    QString name;
    QByteArray vcard;
};

class KRDContactOpener {
public:
    // A CorvaneID's calendar source for the system's birthday calendar.
    static constexpr qint64 kBirthdayCalendarSource = 5;
    // The scheme of the desktop's address-book links.
    static const QString kAddressBookScheme;

    enum class Result {
        NotABirthday,        // no system event of the birthday calendar behind the identifier
        NoContact,           // the book has no such person (or could not be read; logged)
        OpenedInAddressBook, // handed to the desktop's address book
        ShownCard,           // no handler: the card was shown
        Failed,              // a handler exists but refused the link (logged)
    };

    virtual ~KRDContactOpener() = default;
    virtual Result openContactForBirthday(const CorvaneIDPtr& birthday) = 0;

    static bool isBirthday(const CorvaneIDPtr& id) { return id && id->calendarSource() == kBirthdayCalendarSource; }

    // The opener the views use; a KRDDesktopContactOpener until a host or test sets another.
    static KRDContactOpener& shared();
    // Null brings back the default.
    static void setShared(std::shared_ptr<KRDContactOpener> opener);
};

class KRDDesktopContactOpener : public KRDContactOpener {
public:
    // What the desktop does; each part replaceable (tests, hosts). Empty parts take the defaults.
    struct Desktop {
        // Whether a program handles links of the scheme (default: the desktop's default handler).
        std::function<bool(const QString& scheme)> hasHandlerForScheme;
        // Hands the link over; false when nothing took it (default: the portal, else the handler).
        std::function<bool(const QString& link)> openLink;
        // Shows a person's card (default: a read-only window of the vCard).
        std::function<void(const KRDContactCard& card)> showCard;
    };

    KRDDesktopContactOpener() : KRDDesktopContactOpener(Desktop{}) {}
    explicit KRDDesktopContactOpener(Desktop desktop);

    Result openContactForBirthday(const CorvaneIDPtr& birthday) override;

    // The contact UID behind a birthday's system event; empty when there is none.
    static QString birthdayPersonUniqueID(const CorvaneIDPtr& birthday);
    // The person's UID in a birthday or anniversary event's UID; empty for any other UID.
    static QString personUIDForEventUID(const QString& eventUID);
    // The person of the user's address book with that UID; none when there is none or the read
    // failed (error set).
    static std::optional<KRDContactCard> contactCard(const QString& uid, QString* error = nullptr);
    // "addressbook://<uid>", the UID percent-encoded.
    static QString addressBookLink(const QString& uid);

private:
    Desktop m_desktop;
};
