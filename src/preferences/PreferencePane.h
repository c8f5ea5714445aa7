#pragma once
// What a preference window asks of its panes, and what the panes ask of the application that
// hosts the window. Only the main application makes the window and fills the host; the helper
// never opens it. Main thread.
#include <QIcon>
#include <QString>
#include <QWidget>

class KRPreferencesWindow;

// A pane of the preference window: a view with an identifier and a toolbar entry.
class KRPreferencePane {
public:
    virtual ~KRPreferencePane() = default;
    virtual QString paneIdentifier() const = 0;
    virtual QIcon toolbarItemImage() const = 0;
    virtual QString toolbarItemLabel() const = 0;
    virtual QWidget* paneView() = 0;
};

// The hosting application's side.
class KRPreferencesHost {
public:
    virtual ~KRPreferencesHost() = default;
    virtual void openPreferences() = 0;
    virtual KRPreferencesWindow* preferencesWindowController() = 0;
    virtual void releaseNotes() = 0;
    // The identifier under which the helper runs (its bus name here).
    virtual QString helperBundlerID() = 0;
    virtual void stopHelper() = 0;
    virtual void makeSureHelperIsRunning() = 0;
    // Builds a new, empty database after the old one was archived and removed.
    virtual void initializeData() = 0;
};
