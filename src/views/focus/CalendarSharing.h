#pragma once
// The sharing services the calendar filter offers for a shared calendar file on this desktop:
// "E-mail" hands the file to the desktop portal's Email interface as an attachment (an open file
// descriptor: the portal never sees a path or a command line), "Save a copy" asks where to save
// and copies it there.
//
// Thread rules: main thread (the save question is a dialog).
#include "platform/portal/DesktopPortal.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace calendarsharing {

extern const QString kEmail;
extern const QString kSaveACopy;

extern const QString kPortalService;
extern const QString kPortalPath;
extern const QString kEmailInterface;

// The services, in menu order.
QStringList services();

// Where to save a copy: the user's choice for the suggested file name, empty when cancelled.
using SavePathQuestion = std::function<QString(const QString& suggestedName)>;

// Hands the file to the service. False (logged, error set) when it could not; a cancelled save
// question is not an error.
bool share(const QString& service, const QString& filePath, QString* error = nullptr, const SavePathQuestion& askSavePath = {});

// Asks the desktop portal to compose an e-mail with the file attached. True once the request is
// sent (the portal's later refusal is logged); false when the file or the portal is missing.
bool emailThroughPortal(const QString& filePath, QString* error = nullptr);

// Copies the file to target (the user's choice), replacing it whole or not at all.
bool saveCopy(const QString& filePath, const QString& target, QString* error = nullptr);

} // namespace calendarsharing
