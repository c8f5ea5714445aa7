#pragma once
// A stand-in for the desktop portal's Email and OpenURI interfaces (org.freedesktop.portal.Desktop
// at /org/freedesktop/portal/desktop) on the test program's bus. It records each ComposeEmail with
// its plain options and the contents read from each attached file descriptor, and each OpenURI's
// link, and answers with a request path and then that request's Response (0, as when the user's
// mail program opened). With setAnswering(false) it records calls and never answers them, as a
// hung portal.
//
// Thread rules: see BusService. Records from any thread.
#include "support/BusService.h"
#include "support/Wait.h"

#include <QByteArrayList>
#include <QMutex>
#include <QVariantMap>

namespace kr::test {

class FakeEmailPortal : public BusService {
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Email";
    static constexpr const char* kOpenURIInterface = "org.freedesktop.portal.OpenURI";

    struct Email {
        QString parentWindow;
        QVariantMap options;          // "attachment_fds" left out
        QByteArrayList attachments;   // what each descriptor read
    };

    FakeEmailPortal();
    ~FakeEmailPortal() override;

    QList<Email> emails() const;
    bool waitForEmails(int count, int timeoutMs = kDefaultWaitMs) const;
    QStringList links() const;
    bool waitForLinks(int count, int timeoutMs = kDefaultWaitMs) const;
    void setAnswering(bool answering);

    // Called on the service's side.
    void record(const Email& email);
    void recordLink(const QString& link);
    bool answering() const;

protected:
    bool exportObjects(QDBusConnection& bus) override;

private:
    mutable QMutex m_mutex;
    QList<Email> m_emails; // guarded by m_mutex
    QStringList m_links;   // guarded by m_mutex
    bool m_answering = true; // guarded by m_mutex
};

} // namespace kr::test
