#pragma once
// The event editor's detail panes (status, notes, URL, attendees) and the hosts that put the
// tag and icon widgets into the pane stack. Each pane carries the properties the editor ties to
// by name. registerEventEditorPanes() installs them in the pane factory; call it at start-up.
//
// Main thread only.
#include "editors/core/SubEditorViewController.h"
#include "editors/fields/IconChooserController.h"
#include "editors/fields/TagChooserController.h"

#include <QColor>
#include <QPointer>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTextEdit;

// Busy status and sensitivity. Pop-up index = value; bit i of the mask allows busy status i.
class StatusController : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(qulonglong calendarAvailabilityMask READ calendarAvailabilityMask WRITE setCalendarAvailabilityMask NOTIFY calendarAvailabilityMaskChanged)
    Q_PROPERTY(qint64 busyStatus READ busyStatus WRITE setBusyStatus NOTIFY busyStatusChanged)
    Q_PROPERTY(uint sensitivity READ sensitivity WRITE setSensitivity NOTIFY sensitivityChanged)
    Q_PROPERTY(bool busyStatusExplicitlySet MEMBER m_explicitlySet NOTIFY busyStatusExplicitlySetChanged)
    Q_PROPERTY(bool showBusyStatusSelector READ showBusyStatusSelector WRITE setShowBusyStatusSelector NOTIFY showBusyStatusSelectorChanged)
public:
    explicit StatusController(QObject* parent = nullptr);

    qulonglong calendarAvailabilityMask() const { return m_mask; }
    void setCalendarAvailabilityMask(qulonglong mask);
    qint64 busyStatus() const { return m_busyStatus; }
    void setBusyStatus(qint64 status);
    uint sensitivity() const { return m_sensitivity; }
    void setSensitivity(uint sensitivity);
    bool showBusyStatusSelector() const { return m_showBusy; }
    void setShowBusyStatusSelector(bool show);
    // The user picked a busy status (also the one already shown).
    void busyStatusPicked(int index);
    // Before the busy-status menu opens: only the availabilities of the mask can be picked.
    void menuNeedsUpdate();

    QComboBox* statusPopUp() const { return m_statusPopUp; }
    QComboBox* sensitivityPopUp() const { return m_sensitivityPopUp; }

signals:
    void calendarAvailabilityMaskChanged();
    void busyStatusChanged();
    void sensitivityChanged();
    void busyStatusExplicitlySetChanged();
    void showBusyStatusSelectorChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    void applyShowBusyStatus(bool show);

    qulonglong m_mask = 15;
    qint64 m_busyStatus = 0;
    uint m_sensitivity = 0;
    bool m_explicitlySet = false;
    bool m_showBusy = true;
    double m_savedSpacing = 0; // the sensitivity row's top spacing while the busy row is hidden
    QComboBox* m_statusPopUp = nullptr;
    QComboBox* m_sensitivityPopUp = nullptr;
    QLabel* m_statusLabel = nullptr;
    QWidget* m_sensitivitySpacer = nullptr;
};

// Notes, plain or rich. Switching rich notes to plain and back without an edit restores them.
class NotesEditorController : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
    Q_PROPERTY(bool isRichText READ isRichText WRITE setIsRichText NOTIFY isRichTextChanged)
public:
    explicit NotesEditorController(QObject* parent = nullptr);
    // HTML while rich, the text otherwise.
    QString notes() const { return m_notes; }
    void setNotes(const QString& notes);
    bool isRichText() const { return m_isRichText; }
    void setIsRichText(bool rich);
    // Segment 0 plain, 1 rich.
    void toggleRichTextOption(int segment);
    void viewBecameActive() override;
    QTextEdit* commentsField() const { return m_field; }
    QCheckBox* richTextToggle() const { return m_toggle; }

signals:
    void notesChanged();
    void isRichTextChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    void updateRichTextSettings();
    void showNotes();

    QString m_notes;
    bool m_isRichText = false;
    std::optional<QString> m_putAside; // rich notes kept across a switch to plain
    bool m_showing = false;
    QTextEdit* m_field = nullptr;
    QCheckBox* m_toggle = nullptr;
};

class URLEditorController : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(QString URL READ url WRITE setUrl NOTIFY URLChanged)
public:
    explicit URLEditorController(QObject* parent = nullptr);
    QString url() const { return m_url; }
    void setUrl(const QString& url);
    void viewBecameActive() override;
    QLineEdit* urlField() const { return m_field; }

signals:
    void URLChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    QString m_url;
    QLineEdit* m_field = nullptr;
};

// Attendees are shown, never written back: their names in one read-only field, each with its
// address and answer in the tool tip.
class AttendeeChooserController : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(QVariantList attendees READ attendees WRITE setAttendees NOTIFY attendeesChanged)
public:
    explicit AttendeeChooserController(QObject* parent = nullptr);
    void viewBecameActive() override;
    QLineEdit* attendeeField() const { return m_field; }
    QVariantList attendees() const { return m_attendees; }
    void setAttendees(const QVariantList& attendees);

signals:
    void attendeesChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    void showAttendees();

    QVariantList m_attendees;
    QLineEdit* m_field = nullptr;
};

// Hosts the tag chooser in the stack; `selectedTags` is what the editor ties to.
class TagPane : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(QVariantList selectedTags READ selectedTags WRITE setSelectedTags NOTIFY selectedTagsChanged)
public:
    explicit TagPane(QObject* parent = nullptr);
    ~TagPane() override;
    QVariantList selectedTags() const;
    void setSelectedTags(const QVariantList& tags);
    Q_INVOKABLE void setAvailableTags(const QVariantList& tags);
    void viewBecameActive() override;
    TagChooserController* chooser() const { return m_chooser.data(); }

signals:
    void selectedTagsChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    QPointer<TagChooserController> m_chooser; // made at once, so values set before the view are kept
};

// Hosts the icon and colour chooser in the stack.
class IconPane : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(QColor itemColor READ itemColor WRITE setItemColor NOTIFY itemColorChanged)
public:
    explicit IconPane(QObject* parent = nullptr);
    ~IconPane() override;
    QString icon() const;
    void setIcon(const QString& icon);
    QColor itemColor() const;
    void setItemColor(const QColor& color);
    IconChooserController* chooser() const { return m_chooser.data(); }

signals:
    void iconChanged();
    void itemColorChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    QPointer<IconChooserController> m_chooser; // made at once, like the tag pane's
};

void registerEventEditorPanes();
