#pragma once
// Turns an opened URL or file into an action: importing a settings file, restoring a backup,
// importing a calendar file, subscribing to a webcal calendar, and the x-callback-url actions that
// create a task, an event or a note or show an item by its identifier.
//
// The helper itself opens nothing through here; an application that receives opened URLs and
// files passes them to sharedHandler().handleURL() and installs the host seams below.
//
// Thread rules: main thread only (alerts, the overlay, the default store's main context).
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class CorvaneID;
class URLParser;
struct ICSImportError;

class KRURLHandler {
public:
    // The scheme under which a host receives these URLs; callbacks to it are refused.
    static const QString kURLScheme;
    static const QString kXCallbackHost;
    // Feed links: webcal subscribes over http, webcals over https.
    static const QString kWebcalScheme;
    static const QString kWebcalSecureScheme;
    static bool isWebcalScheme(const QString& scheme);

    // File types, named by their type identifiers.
    static const QString kTypeDataFile;
    static const QString kTypeZipArchive;
    static const QString kTypeDataFileZip;
    static const QString kTypeICS;
    static const QString kTypeVCS;
    static const QString kTypeOwnICS;
    static const QString kTypeOwnVCS;
    static const QString kTypeSettings;
    static const QString kTypeImport;

    // Answer of the settings alert's first button ("Continue").
    static constexpr int kAlertFirstButton = 1000;

    // What the receiving application supplies. Unset members do nothing (and ask "Cancel").
    struct Host {
        // Opens an item in the application's window.
        std::function<void(const std::shared_ptr<CorvaneID>&)> openCalendarItemWithCorvaneID;
        // The "Import Settings" question; answers the button pressed (1000 for "Continue").
        std::function<int()> confirmSettingsImport;
        // The import error sheet: message and informative text.
        std::function<void(const QString&, const QString&)> showImportError;
        // Starts a calendar subscription at the http address; the completion gets the results text.
        std::function<void(const QUrl&, std::function<void(const QString&)>)> subscribeToCalendar;
    };

    static KRURLHandler& sharedHandler();
    // Replaces the host seams; an empty Host puts the defaults back (tests, between cases).
    void setHost(Host host);

    // True when the URL was handled at once; a calendar file answers false (its import ends
    // later), as do unknown file types and actions.
    bool handleURL(const QUrl& url);

    // The type identifier of a file-name extension (compared without case); empty when unknown.
    static QString typeForExtension(const QString& extension);
    // True for the types a host offers in its open panel.
    static bool supportFileForImport(const QString& extension);

    void call_url_callBackSuccess() { call_url_x(m_callbackSuccess); }
    void call_url_callBackFailure() { call_url_x(m_callbackFailure); }
    void call_url_callBackCancel() { call_url_x(m_callbackCancel); }
    // Opens the decoded address unless its scheme is refused; clears every stored address.
    void call_url_x(const QString& address);
    void cleanup_x_url();

    // Callback addresses of the last x-callback-url that carried them, still encoded.
    const QString& x_url_callback_success() const { return m_callbackSuccess; }
    const QString& x_url_callback_failure() const { return m_callbackFailure; }
    const QString& x_url_callback_cancel() const { return m_callbackCancel; }
    const QString& x_url_callback_source() const { return m_callbackSource; }

    // True for schemes a callback may never open: local files, inline data, scripts, our own.
    static bool isRefusedCallbackScheme(const QString& scheme);

private:
    KRURLHandler() = default;

    // ---- phases of handleURL ----
    bool handleFileURL(const QUrl& url);
    void importCalendarFile(const QString& path);
    bool handleActionURL(const QUrl& url);
    void startSubscription(const QUrl& url);
    bool performAction(const QString& action, const QString& value, const URLParser& parser);

    // ---- creation ----
    void createTaskFromNLP(const QString& nlp, const URLParser& parser);
    void createEventFromNLP(const QString& nlp, const URLParser& parser);
    void createNote(const URLParser& parser);
    template <class Item>
    void finishCreatedItem(const std::shared_ptr<Item>& item, const QString& text, const URLParser& parser);
    void displayCorvaneID(const QString& value);

    Host m_host;
    QString m_callbackSuccess;
    QString m_callbackFailure;
    QString m_callbackCancel;
    QString m_callbackSource;
};
