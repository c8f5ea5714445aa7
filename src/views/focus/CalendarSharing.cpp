/*
 * Hands a calendar file to one of two services chosen by label. share compares the label with the
 * constants and goes either to the desktop portal over D-Bus or to a save question followed by a
 * file copy. Failures decided before a request goes out pass through fail, so they are logged and
 * reported in the same form; a refusal by the portal comes later and is only logged. The labels
 * double as menu text and as keys, so services and share must use the same constants.
 */
#include "views/focus/CalendarSharing.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "platform/portal/DesktopPortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace calendarsharing {

namespace {

// Returns false so that a caller can log, fill in the error and leave in a single return
// statement. A null error pointer is allowed; the warning is still logged.
bool fail(QString* error, const QString& why)
{
    KR_LOG_WARN(why);
    if (error)
        *error = why;
    return false;
}

// An empty result means the dialog was cancelled, which share relies on.
QString askWithDialog(const QString& suggestedName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileDialog::getSaveFileName(nullptr, kSaveACopy, QDir(folder).filePath(suggestedName),
                                        QStringLiteral("iCalendar (*.ics)"));
}

} // namespace

QStringList services() { return {kSaveACopy, kEmail}; }

bool share(const QString& service, const QString& filePath, QString* error, const SavePathQuestion& askSavePath)
{
    if (service == kEmail)
        return emailThroughPortal(filePath, error);
    if (service == kSaveACopy) {
        // An empty askSavePath counts as false and selects the dialog. Only the last part of the
        // path is suggested: "/tmp/x/Work.ics" offers "Work.ics".
        const QString target = (askSavePath ? askSavePath : askWithDialog)(QFileInfo(filePath).fileName());
        // Cancelling short-circuits to true before saveCopy runs, so nothing is written and error
        // stays untouched.
        return target.isEmpty() || saveCopy(filePath, target, error);
    }
    return fail(error, QStringLiteral("No sharing service \"%1\"").arg(service));
}

bool emailThroughPortal(const QString& filePath, QString* error)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Sharing by e-mail: could not open %1: %2").arg(filePath, file.errorString()));
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!platform::portal::isRunning(bus))
        return fail(error, QStringLiteral("Sharing by e-mail: the desktop portal is not running"));
    // Qt can only marshal a list of descriptors inside a variant once its type is registered; this
    // must come before the message is sent. Registering again on a later call does no harm.
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    // The bus passes a duplicate of the descriptor; ours closes with the file.
    const QList<QDBusUnixFileDescriptor> attachments{QDBusUnixFileDescriptor(file.handle())};
    // completeBaseName drops only the last suffix, so "Work.v2.ics" gives the subject "Work.v2".
    const QVariantMap options{{QStringLiteral("subject"), QFileInfo(filePath).completeBaseName()},
                              {QStringLiteral("attachment_fds"), QVariant::fromValue(attachments)}};
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kEmailInterface, QStringLiteral("ComposeEmail"));
    // The order follows the portal method's signature: parent window string first, then the
    // options map.
    call << QString() << options;
    // The descriptors are copied into the message, so the file may close before the portal answers.
    platform::portal::send(bus, call, [](const QString& refusal) {
        if (!refusal.isEmpty())
            KR_LOG_WARN(QStringLiteral("Sharing by e-mail: the desktop portal refused: %1").arg(refusal));
    });
    // The answer is still outstanding here. The callback must not touch error, which may be gone
    // by the time it runs.
    return true;
}

bool saveCopy(const QString& filePath, const QString& target, QString* error)
{
    QFile source(filePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Saving a copy: could not read %1: %2").arg(filePath, source.errorString()));
    // The user picked the target (and agreed to replace it): it is replaced whole or not at all.
    QSaveFile copy(target);
    // The steps run left to right and stop at the first failure. Without a successful commit
    // QSaveFile discards its temporary file, so an existing target keeps its old content. An empty
    // source writes 0 bytes and still succeeds, because only a negative count is an error.
    if (!copy.open(QIODevice::WriteOnly) || copy.write(source.readAll()) < 0 || !copy.commit())
        return fail(error, QStringLiteral("Saving a copy: could not write %1: %2").arg(target, copy.errorString()));
    return true;
}

} // namespace calendarsharing

namespace calendarsharing {
const QString kEmail KR_CONSTANT_LEVEL(0) = QStringLiteral("E-mail");
const QString kSaveACopy KR_CONSTANT_LEVEL(0) = QStringLiteral("Save a copy");
// This constant and the next are copied from other constants and carry level 1; those built from
// literals alone carry level 0.
const QString kPortalService KR_CONSTANT_LEVEL(1) = platform::portal::kService;
const QString kPortalPath KR_CONSTANT_LEVEL(1) = platform::portal::kPath;
const QString kEmailInterface KR_CONSTANT_LEVEL(0) = QStringLiteral("org.freedesktop.portal.Email");
} // namespace calendarsharing
