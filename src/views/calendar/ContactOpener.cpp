/*
 * Turns a birthday's identifier into a person and brings that person on screen, in the address
 * book or in a plain window. openContactForBirthday drives the steps in order: identifier to
 * system event, event UID to contact UID, contact UID to a card read from the book, then link or
 * window. A lookup step that finds nothing returns an empty value, and the chain stops there with
 * its own Result. The lookups are static and keep no state; only the last step uses the instance,
 * through three replaceable desktop functions.
 */
#include "views/calendar/ContactOpener.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "platform/portal/DesktopPortal.h"
#include "contacts/ABContact.h"
#include "systemcalendar/SystemViewFetching.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

// The data server files a person's birthday and anniversary under the contact's UID with these.
const QString kBirthdaySuffix = QStringLiteral("-birthday");
const QString kAnniversarySuffix = QStringLiteral("-anniversary");

const QString kOpenURIInterface = QStringLiteral("org.freedesktop.portal.OpenURI");

// Returned by reference so that setShared can swap the pointer itself. Being local to the
// function, it is built on first use and does not depend on the order in which files initialise
// their globals.
std::shared_ptr<KRDContactOpener>& sharedOpener()
{
    static std::shared_ptr<KRDContactOpener> opener; // main thread
    return opener;
}

bool desktopHasHandlerForScheme(const QString& scheme)
{
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme.toUtf8().constData());
    if (!app)
        return false;
    // GLib hands over a reference to the handler, so it must be released even though only its
    // existence matters.
    g_object_unref(app);
    return true;
}

// The portal when it runs (the link travels as a D-Bus string; true once the request is sent, a
// refusal is logged when it answers), else the handler through GLib; neither goes through a shell.
bool desktopOpenLink(const QString& link)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (platform::portal::isRunning(bus)) {
        QDBusMessage call = QDBusMessage::createMethodCall(platform::portal::kService, platform::portal::kPath, kOpenURIInterface,
                                                           QStringLiteral("OpenURI"));
        // OpenURI expects exactly these types in this order (a parent window string, the URI, a
        // map of options); another order or type changes the D-Bus signature and the call is
        // refused.
        call << QString() << link << QVariantMap();
        platform::portal::send(bus, call, [](const QString& refusal) {
            if (!refusal.isEmpty())
                KR_LOG_WARN(QStringLiteral("The desktop portal did not open the address book: %1").arg(refusal));
        });
        return true;
    }
    // GLib requires the error pointer to start as null and fills it only on failure.
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(link.toUtf8().constData(), nullptr, &error);
    if (!opened) {
        KR_LOG_WARN(QStringLiteral("The address book did not open: %1").arg(error ? QString::fromUtf8(error->message) : QString()));
        g_clear_error(&error);
    }
    return opened;
}

// A read-only window with the person's vCard, closed and freed by the user.
void showCardWindow(const KRDContactCard& card)
{
    // show() does not block, so the window has to outlive this function and lives on the heap. Its
    // labels and layout are its children and go with it.
    auto* window = new QDialog;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(card.name);
    window->setAccessibleName(QStringLiteral("Contact card"));
    auto* layout = new QVBoxLayout(window);
    auto* name = new QLabel(card.name, window);
    name->setAccessibleName(QStringLiteral("Name"));
    auto* text = new QPlainTextEdit(QString::fromUtf8(card.vcard), window);
    text->setReadOnly(true);
    text->setAccessibleName(QStringLiteral("vCard"));
    layout->addWidget(name);
    layout->addWidget(text);
    window->resize(420, 360);
    window->show();
}

} // namespace

// The default is made on the first call, and again on the first call after setShared was given
// null. Fetch the reference for each use: setShared may destroy the opener behind an earlier one.
KRDContactOpener& KRDContactOpener::shared()
{
    if (!sharedOpener())
        sharedOpener() = std::make_shared<KRDDesktopContactOpener>();
    return *sharedOpener();
}

void KRDContactOpener::setShared(std::shared_ptr<KRDContactOpener> opener) { sharedOpener() = std::move(opener); }

KRDDesktopContactOpener::KRDDesktopContactOpener(Desktop desktop)
    : m_desktop(std::move(desktop))
{
    // Filling each gap here lets the other methods call the three functions unchecked; calling an
    // empty std::function would throw.
    if (!m_desktop.hasHandlerForScheme)
        m_desktop.hasHandlerForScheme = desktopHasHandlerForScheme;
    if (!m_desktop.openLink)
        m_desktop.openLink = desktopOpenLink;
    if (!m_desktop.showCard)
        m_desktop.showCard = showCardWindow;
}

QString KRDDesktopContactOpener::birthdayPersonUniqueID(const CorvaneIDPtr& birthday)
{
    if (!isBirthday(birthday))
        return {};
    const std::optional<EKEvent> event = systemcalendar::ekEventWithIdentifier(birthday);
    if (!event)
        return {};
    return personUIDForEventUID(event->calendarItemIdentifier);
}

// Strips one suffix, and only from the end: "abc-birthday" has 12 characters, loses 9 and gives
// "abc". A bare "-birthday" gives an empty result, because the UID must be longer than its suffix.
QString KRDDesktopContactOpener::personUIDForEventUID(const QString& eventUID)
{
    for (const QString& suffix : {kBirthdaySuffix, kAnniversarySuffix})
        if (eventUID.endsWith(suffix) && eventUID.size() > suffix.size())
            return eventUID.chopped(suffix.size());
    return {};
}

// An absent person and a failed read both return none; only the text in error tells them apart. An
// empty UID returns before the book is opened and leaves error untouched.
std::optional<KRDContactCard> KRDDesktopContactOpener::contactCard(const QString& uid, QString* error)
{
    if (uid.isEmpty())
        return std::nullopt;
    QString bookError;
    auto book = platform::eventstore::DefaultBook::forCurrentThread(&bookError);
    if (!book) {
        if (error)
            *error = bookError;
        return std::nullopt;
    }
    const platform::eventstore::ContactRef record = book->contactWithUid(uid, &bookError);
    // Passed on before the record is checked, so that a failed lookup still reports its reason.
    if (!bookError.isEmpty() && error)
        *error = bookError;
    if (!record)
        return std::nullopt;
    const ABContact contact(record);
    return KRDContactCard{contact.recordIDString(), contact.compositeName(), contact.vCardRepresentation()};
}

QString KRDDesktopContactOpener::addressBookLink(const QString& uid)
{
    return kAddressBookScheme + QStringLiteral("://") + QString::fromLatin1(QUrl::toPercentEncoding(uid));
}

KRDContactOpener::Result KRDDesktopContactOpener::openContactForBirthday(const CorvaneIDPtr& birthday)
{
    const QString person = birthdayPersonUniqueID(birthday);
    if (person.isEmpty()) {
        KR_LOG_WARN(QStringLiteral("No person found for the birthday %1").arg(birthday ? birthday->stringValue() : QString()));
        return Result::NotABirthday;
    }
    QString error;
    const std::optional<KRDContactCard> card = contactCard(person, &error);
    if (!card) {
        // birthday can be used without a null check here: a null one yields no person and has
        // already returned above.
        KR_LOG_WARN(error.isEmpty() ? QStringLiteral("The address book has no person for the birthday %1").arg(birthday->stringValue())
                                    : QStringLiteral("The address book could not be read: %1").arg(error));
        return Result::NoContact;
    }
    // Asked before the link is sent, because the portal path of the default openLink reports
    // success once the request is out and could not trigger the fallback to the card.
    if (!m_desktop.hasHandlerForScheme(kAddressBookScheme)) {
        KR_LOG_INFO(QStringLiteral("No program opens address-book links; showing the contact's card instead"));
        m_desktop.showCard(*card);
        return Result::ShownCard;
    }
    // The book's own UID, not the event's text, goes into the link.
    return m_desktop.openLink(addressBookLink(card->uid)) ? Result::OpenedInAddressBook : Result::Failed;
}

const QString KRDContactOpener::kAddressBookScheme KR_CONSTANT_LEVEL(0) = QStringLiteral("addressbook");
