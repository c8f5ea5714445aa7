#pragma once
// The application-group container (a folder under the XDG data home, made on first use) and the
// cloud-document container, which Linux doesn't have.
#include <QString>
#include <optional>

namespace platform::containers {

// Absolute path of the group's folder, created (mode 0700) when missing; empty when it can't be made.
QString groupContainerPath(const QString& groupIdentifier);
// Where the group's folder is or would be, without creating it; empty for a refused identifier.
QString groupContainerLocation(const QString& groupIdentifier);
// Creates the folder when missing and checks that files can be made in it; `why` says what failed.
bool isUsableFolder(const QString& path, QString* why);

// The cloud-document container: none on this platform, so callers skip their cloud copies.
std::optional<QString> cloudDocumentContainerPath(const QString& containerIdentifier = {});

} // namespace platform::containers
