/*
 * Routes an opened URL either to file handling, chosen by the extension, or to an action named in
 * the URL. Action URLs are reduced to an action name, a still-encoded value and a URLParser over
 * the whole address; performAction then creates or shows an item. What needs the application goes
 * through the optional functions of m_host, and each is tested before it is called. The four
 * callback addresses live in the shared handler from the URL that brought them until call_url_x or
 * cleanup_x_url clears them.
 */
#include "services/urls/KRURLHandler.h"
#include "platform/StaticInit.h"

#include "services/urls/URLParser.h"

#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/host/HostServices.h"
#include "icalitems/ICSImportError.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHash>
#include <QTimer>
#include <QWidget>

namespace {

// Log lines of the handler are written only while some logging area is on.
constexpr int kAnyLoggingArea = ~0;
#define KR_URL_LOG(level, message) KR_LOG_AREA(kAnyLoggingArea, level, message)

// Our own table: the platform has no type registry for these extensions.
const QHash<QString, QString>& extensionTypes()
{
    // Built on the first call, since the kType constants it copies are defined at the end of the
    // file. Free/busy files (ifb) share the type of ics.
    static const QHash<QString, QString> table{
        {QStringLiteral("corvanedata"), KRURLHandler::kTypeDataFile},
        {QStringLiteral("zip"), KRURLHandler::kTypeZipArchive},
        {QStringLiteral("corvanedatazip"), KRURLHandler::kTypeDataFileZip},
        {QStringLiteral("ics"), KRURLHandler::kTypeICS},
        {QStringLiteral("ifb"), KRURLHandler::kTypeICS},
        {QStringLiteral("vcs"), KRURLHandler::kTypeVCS},
        {QStringLiteral("corvaneics"), KRURLHandler::kTypeOwnICS},
        {QStringLiteral("corvanevcs"), KRURLHandler::kTypeOwnVCS},
        {QStringLiteral("corvanesettings"), KRURLHandler::kTypeSettings},
        {QStringLiteral("corvaneimport"), KRURLHandler::kTypeImport},
    };
    return table;
}

const QString kPrefixSource = QStringLiteral("x-source=");
const QString kPrefixSuccess = QStringLiteral("x-success=");
const QString kPrefixError = QStringLiteral("x-error=");
const QString kPrefixCancel = QStringLiteral("x-cancel=");

// Hosts carry no case (QUrl lowers them), so an action named by the host is matched without it.
QString actionForHost(const QString& host)
{
    static const QStringList actions{QStringLiteral("create"), QStringLiteral("createTask"), QStringLiteral("createEvent"),
                                     QStringLiteral("createNote"), QStringLiteral("editItem"), QStringLiteral("displayCorvaneID")};
    // QUrl delivers "createTask" as "createtask"; returning the table's spelling lets
    // performAction compare exactly.
    for (const QString& action : actions)
        if (action.compare(host, Qt::CaseInsensitive) == 0)
            return action;
    // An unlisted host goes back unchanged, and performAction then finds no branch for it.
    return host;
}

KRCalCalendarStore* urlStore() { return KRCalCalendarStore::defaultCalendarStore(); }

void saveDefaultStore()
{
    // Without a default store nothing is saved. A failed save is only logged, so callers carry on
    // as after a good one.
    if (auto* store = urlStore()) {
        const auto error = store->saveChanges();
        if (error)
            KR_LOG_ERROR(QStringLiteral("Saving the item made from a URL failed: %1").arg(error.description()));
    }
}

} // namespace

KRURLHandler& KRURLHandler::sharedHandler()
{
    // One instance serves the whole process, so the host functions and callback addresses are
    // shared by all URLs handled.
    static KRURLHandler handler;
    return handler;
}

// The whole set is replaced: a function missing from the new Host becomes unset even if the old
// one had it.
void KRURLHandler::setHost(Host host) { m_host = std::move(host); }

QString KRURLHandler::typeForExtension(const QString& extension)
{
    // An unknown extension gives an empty string, which equals none of the kType constants and so
    // falls through the branches of handleFileURL.
    return extensionTypes().value(extension.toLower());
}

bool KRURLHandler::supportFileForImport(const QString& extension)
{
    if (extension.isEmpty())
        return false;
    // The two own calendar types are left out here although handleFileURL imports them: "ics"
    // answers true, "corvaneics" false.
    static const QStringList offered{kTypeDataFile, kTypeZipArchive, kTypeDataFileZip, kTypeICS, kTypeVCS, kTypeSettings, kTypeImport};
    return offered.contains(typeForExtension(extension));
}

bool KRURLHandler::handleURL(const QUrl& url)
{
    KR_URL_LOG(KRLogLevel::Verbose, QStringLiteral("Received URL to handle: %1").arg(url.toString()));
    if (url.isEmpty() || !url.isValid())
        return false;
    // Only the file scheme counts as local; the rest, webcal included, is treated as an action
    // URL.
    if (url.isLocalFile())
        return handleFileURL(url);
    return handleActionURL(url);
}

// ---- files ----

bool KRURLHandler::handleFileURL(const QUrl& url)
{
    const QString path = url.toLocalFile();
    // suffix() takes what follows the last dot, so "backup.corvanedata.zip" counts as a plain zip
    // archive.
    const QString type = typeForExtension(QFileInfo(path).suffix());
    if (type == kTypeSettings) {
        // Without a host function the answer is 0, which isn't the first button's 1000, so nothing
        // is imported.
        const int answer = m_host.confirmSettingsImport ? m_host.confirmSettingsImport() : 0;
        if (answer == kAlertFirstButton && !KRDefaultKeys::importSettingsFile(path))
            KR_LOG_ERROR(QStringLiteral("The settings file could not be imported: %1").arg(path));
        // True whether the user agreed, declined or the import failed: the file was recognised and
        // dealt with.
        return true;
    }
    if (type == kTypeImport) {
        // No store imports these files yet; claiming success would lose the user's data quietly.
        KR_LOG_WARN(QStringLiteral("Data import files are not supported yet; nothing imported from %1").arg(path));
        return false;
    }
    if (type == kTypeDataFile || type == kTypeZipArchive || type == kTypeDataFileZip) {
        host::showOverlay(localized(QStringLiteral("Restore Backup")));
        // The restore runs on a later turn so the overlay is drawn first; the store checks the archive.
        QTimer::singleShot(0, [path] {
            if (const objectstore::Error error = KRCalCalendarStore::restoreDatabase(path); error.isError())
                KR_LOG_ERROR(QStringLiteral("The backup could not be restored: %1 (%2)").arg(path, error.message));
            // Reached after success and failure alike, so a failed restore doesn't leave the
            // overlay up.
            host::hideOverlay();
        });
        // True means the restore is queued; its outcome is not known yet.
        return true;
    }
    if (type == kTypeICS || type == kTypeVCS || type == kTypeOwnICS || type == kTypeOwnVCS) {
        importCalendarFile(path);
        return false;
    }
    KR_URL_LOG(KRLogLevel::Info, QStringLiteral("No action for the file %1").arg(path));
    return false;
}

void KRURLHandler::importCalendarFile(const QString& path)
{
    // The callback may bring items and an error together, so the two are handled independently:
    // what was imported is saved and shown, then the error is reported. Capturing this is sound
    // because the only handler is the static one.
    KRCalCalendarItemCommonMethods::calendarItemsFromICSFile(
        path, [this](const objectstore::ObjectList& items, const std::optional<ICSImportError>& error) {
            if (!items.empty()) {
                // The save comes before an item is opened, so the host is asked to show something
                // that has already been through saveChanges.
                saveDefaultStore();
                for (const auto& item : items) {
                    // A deleted occurrence has nothing to show. For a list of a deleted exception,
                    // event A and event B, the loop skips the first, opens A and stops.
                    const auto exception = std::dynamic_pointer_cast<KRCalEventException>(item);
                    if (exception && exception->isDeletedException())
                        continue;
                    if (m_host.openCalendarItemWithCorvaneID)
                        m_host.openCalendarItemWithCorvaneID(CorvaneID::CorvaneIDFromObject(item));
                    break;
                }
            }
            // A cancelled import is the user's own choice and is not reported.
            if (error && error->code != ICSImportError::Cancelled) {
                const QString message = error->title.isEmpty() ? localized(QStringLiteral("Warning")) : error->title;
                if (m_host.showImportError)
                    m_host.showImportError(message, error->description);
                else
                    KR_LOG_WARN(QStringLiteral("Calendar file import: %1: %2").arg(message, error->description));
            }
        });
}

// ---- URLs ----

bool KRURLHandler::handleActionURL(const QUrl& url)
{
    // The parser gets the encoded form, so a "&" inside a value, written %26, doesn't split it.
    // Values are decoded later, one at a time.
    const URLParser parser(url.toString(QUrl::FullyEncoded));
    // Subscribing runs beside the action matching below and doesn't affect the answer.
    if (isWebcalScheme(url.scheme()))
        startSubscription(url);

    QString action;
    QString value;
    const QString query = url.query(QUrl::FullyEncoded);
    // QUrl lowers the host, so a plain comparison is enough as long as the constant stays lower
    // case.
    if (url.host() == kXCallbackHost) {
        // The last path segment names the action: "/createTask" gives "createTask". Unlike a host,
        // a path keeps its case, so the spelling must match exactly; a trailing slash gives an
        // empty action.
        action = url.path().section(QLatin1Char('/'), -1);
        const QStringList pieces = query.split(QLatin1Char('&'));
        // Only the first parameter becomes the value: "NLP=Lunch&x-success=..." gives "NLP=Lunch".
        // displayCorvaneID therefore needs its identifier in first place.
        if (url.hasQuery())
            value = pieces.first();
        // Addresses are stored still encoded, since call_url_x decodes them. A parameter absent
        // from this URL leaves an earlier address in place.
        for (const QString& piece : pieces) {
            if (piece.startsWith(kPrefixSource))
                m_callbackSource = piece.mid(kPrefixSource.size());
            else if (piece.startsWith(kPrefixSuccess))
                m_callbackSuccess = piece.mid(kPrefixSuccess.size());
            else if (piece.startsWith(kPrefixError))
                m_callbackFailure = piece.mid(kPrefixError.size());
            else if (piece.startsWith(kPrefixCancel))
                m_callbackCancel = piece.mid(kPrefixCancel.size());
        }
    } else {
        action = actionForHost(url.host());
        // Here the value is the whole query, not just its first parameter.
        value = query;
    }
    return performAction(action, value, parser);
}

void KRURLHandler::startSubscription(const QUrl& url)
{
    QUrl http = url;
    // webcals links name feeds served over TLS: never fetched in the clear.
    http.setScheme(url.scheme().compare(kWebcalSecureScheme, Qt::CaseInsensitive) == 0 ? QStringLiteral("https") : QStringLiteral("http"));
    if (!http.isValid())
        return;
    if (!m_host.subscribeToCalendar) {
        // User info and query are cut from the logged address, as feed links may carry credentials
        // there.
        KR_LOG_WARN(QStringLiteral("No sync engine to subscribe to %1")
                        .arg(http.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return;
    }
    m_host.subscribeToCalendar(http, [](const QString& results) {
        KR_LOG_INFO(QStringLiteral("[KRSettingsTableViewController shouldInstallCalendarForItem:]  Updated subscribed Calendar with results: %1")
                        .arg(results));
        // Posting to qApp shows the overlay on the application's thread, whichever thread the
        // completion arrives on.
        QTimer::singleShot(0, qApp, [] { host::showOverlay(localized(QStringLiteral("Success"))); });
    });
}

bool KRURLHandler::performAction(const QString& action, const QString& value, const URLParser& parser)
{
    if (action == QLatin1String("createTask") || action == QLatin1String("createEvent")) {
        // Still encoded; the create methods decode it. With no NLP parameter it is empty and they
        // make an item with defaults.
        const QString nlp = parser.valueForVariable(QStringLiteral("NLP"));
        if (action == QLatin1String("createTask"))
            createTaskFromNLP(nlp, parser);
        else
            createEventFromNLP(nlp, parser);
        // Covers items made without a typed text: "createTask?body=Milk" has no NLP but a
        // non-empty value, so it is saved here. A bare "createTask" is not saved at this point.
        if (!nlp.isEmpty() || !value.isEmpty())
            saveDefaultStore();
        return true;
    }
    if (action == QLatin1String("createNote")) {
        createNote(parser);
        // Saved like the other creations, so the note outlives the process.
        saveDefaultStore();
        return true;
    }
    if (action == QLatin1String("displayCorvaneID")) {
        // The answer is true even when the identifier names nothing, because the action itself was
        // known.
        displayCorvaneID(value);
        return true;
    }
    if (action == QLatin1String("create")) {
        // "create" names no kind to make; answering YES would report a creation that never happened.
        KR_LOG_WARN(QStringLiteral("URL action \"create\" (%1) creates nothing; use createTask, createEvent or createNote").arg(value));
        return false;
    }
    KR_URL_LOG(KRLogLevel::Info, QStringLiteral("Unknown URL action: %1").arg(action));
    return false;
}

// ---- creation ----

// The steps after a task or an event is made: its notes, the save of a typed text, the callback.
template <class Item>
void KRURLHandler::finishCreatedItem(const std::shared_ptr<Item>& item, const QString& text, const URLParser& parser)
{
    // Notes are set before the save below so that they are stored with the item. A null item skips
    // only this step; the save and the callback still follow.
    const QString body = URLParser::percentDecoded(parser.valueForVariable(QStringLiteral("body")));
    if (item && !body.isEmpty())
        item->setNotes(body);
    // Saving here, ahead of performAction's own save, puts the item in the store before the
    // calling application is told of success.
    if (!text.isEmpty())
        saveDefaultStore();
    // The parameter's presence with some value is what counts, not the value:
    // "saveWithoutEditor=0" also calls back. The call clears all four stored addresses.
    if (!parser.valueForVariable(QStringLiteral("saveWithoutEditor")).isEmpty())
        call_url_callBackSuccess();
}

void KRURLHandler::createTaskFromNLP(const QString& nlp, const URLParser& parser)
{
    // A malformed escape decodes to an empty text, so such a link makes an item with defaults,
    // like a link without NLP.
    const QString text = URLParser::percentDecoded(nlp);
    finishCreatedItem(text.isEmpty() ? KRCalTask::taskWithDefaults() : KRCalTask::taskFromNLPString(text), text, parser);
}

void KRURLHandler::createEventFromNLP(const QString& nlp, const URLParser& parser)
{
    // Same rule as for tasks: an empty or malformed text leads to an event with defaults starting
    // from the current time source.
    const QString text = URLParser::percentDecoded(nlp);
    finishCreatedItem(text.isEmpty() ? KRCalEvent::eventWithDefaults<KRCalEvent>(nullptr, platform::Clock::now(), false, urlStore())
                                     : KRCalEvent::eventFromNLPString(text),
                      text, parser);
}

void KRURLHandler::createNote(const URLParser& parser)
{
    const auto note = KRCalNote::noteWithDefaults();
    if (!note)
        return;
    // Body and title are independent; a missing, empty or malformed one leaves the note's default
    // untouched. The caller saves afterwards.
    const QString body = URLParser::percentDecoded(parser.valueForVariable(QStringLiteral("body")));
    const QString title = URLParser::percentDecoded(parser.valueForVariable(QStringLiteral("title")));
    if (!body.isEmpty())
        note->setNotes(body);
    if (!title.isEmpty())
        note->setTitle(title);
}

void KRURLHandler::displayCorvaneID(const QString& value)
{
    const QString text = URLParser::percentDecoded(value);
    KR_URL_LOG(KRLogLevel::Verbose, QStringLiteral("URLActionDisplayCorvaneID: %1").arg(text));
    const auto identifier = CorvaneID::CorvaneIDFromString(text);
    // An identifier that names nothing stored (or no system-calendar item) opens nothing.
    const bool namesSomething = !text.isEmpty() && identifier
                                && (identifier->isIDForEKObject() || (urlStore() && urlStore()->objectWithID(identifier->managedObjectID())));
    if (!namesSomething) {
        KR_URL_LOG(KRLogLevel::Verbose, QStringLiteral("URLActionDisplayItem: Could not find the objectID: %1").arg(text));
        return;
    }
    if (m_host.openCalendarItemWithCorvaneID)
        m_host.openCalendarItemWithCorvaneID(identifier);
}

// ---- callbacks ----

bool KRURLHandler::isRefusedCallbackScheme(const QString& scheme)
{
    // Our own scheme is listed because such a callback would come back to this handler as a new
    // URL. The entries must be lower case to match the lowered argument.
    static const QStringList refused{QStringLiteral("file"), QStringLiteral("data"), QStringLiteral("javascript"), kURLScheme};
    return refused.contains(scheme.toLower());
}

void KRURLHandler::call_url_x(const QString& address)
{
    if (!address.isEmpty()) {
        KR_URL_LOG(KRLogLevel::Info, QStringLiteral("x-url-callback: %1").arg(address));
        // Decoded exactly once, then checked and opened as the same QUrl, so the scheme tested is
        // the scheme opened. A malformed escape decodes to an empty string, which is no valid URL
        // and ends in the warning.
        const QUrl url(URLParser::percentDecoded(address), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            KR_LOG_WARN(QStringLiteral("x-url-callback address is no URL: %1").arg(address));
        else if (isRefusedCallbackScheme(url.scheme()))
            KR_LOG_WARN(QStringLiteral("x-url-callback refused for the scheme \"%1\"").arg(url.scheme()));
        else
            QDesktopServices::openUrl(url);
    }
    // Must stay last: the callBack methods pass one of the stored members by reference, and
    // clearing it earlier would empty address before it is used. It runs for empty and refused
    // addresses too.
    cleanup_x_url();
}

void KRURLHandler::cleanup_x_url()
{
    // All four go together, so one request gets at most one callback: after success, the failure
    // and cancel addresses are gone.
    m_callbackSuccess.clear();
    m_callbackFailure.clear();
    m_callbackCancel.clear();
    m_callbackSource.clear();
}

// Keep this lower case: isRefusedCallbackScheme lowers the scheme before looking it up.
const QString KRURLHandler::kURLScheme KR_CONSTANT_LEVEL(0) = QStringLiteral("corvane");
const QString KRURLHandler::kWebcalScheme KR_CONSTANT_LEVEL(0) = QStringLiteral("webcal");
const QString KRURLHandler::kWebcalSecureScheme KR_CONSTANT_LEVEL(0) = QStringLiteral("webcals");

bool KRURLHandler::isWebcalScheme(const QString& scheme)
{
    return scheme.compare(kWebcalScheme, Qt::CaseInsensitive) == 0 || scheme.compare(kWebcalSecureScheme, Qt::CaseInsensitive) == 0;
}

const QString KRURLHandler::kXCallbackHost KR_CONSTANT_LEVEL(0) = QStringLiteral("x-callback-url");
// The type strings must stay distinct, since handleFileURL picks its branch by comparing them.
const QString KRURLHandler::kTypeDataFile KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.datafile");
const QString KRURLHandler::kTypeZipArchive KR_CONSTANT_LEVEL(0) = QStringLiteral("public.zip-archive");
const QString KRURLHandler::kTypeDataFileZip KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.datafile.zip");
const QString KRURLHandler::kTypeICS KR_CONSTANT_LEVEL(0) = QStringLiteral("com.apple.ical.ics");
const QString KRURLHandler::kTypeVCS KR_CONSTANT_LEVEL(0) = QStringLiteral("com.apple.ical.vcs");
const QString KRURLHandler::kTypeOwnICS KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.ics");
const QString KRURLHandler::kTypeOwnVCS KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.vcs");
const QString KRURLHandler::kTypeSettings KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.settings");
const QString KRURLHandler::kTypeImport KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.import");
