#pragma once
// The common base of the event and task editors, never shown by itself. It keeps the identifier
// of the edited item (never the item) and every editable value as a property with a change
// signal, tied two ways to the panes; it owns the head (title, star, location and address,
// calendar pop-up, template button, field picker), the stack of panes below it and the close
// protocol its host asks before closing the popover.
//
// What a host does, in this order (see KRDEditorDelegate below):
//   1. makes the concrete editor, calls view() (the set-up runs), refuseFirstResponder(), sets the
//      delegate, calls the concrete set-up and shows the popover;
//   2. once the popover is open: allowFirstResponder();
//   3. when the popover is asked to close: closes exactly when editorShouldClose() answers true;
//   4. once it has closed: editorDidClose(), then drops the editor;
//   5. on cancelEditor() from the editor: closes without asking again.
// Main thread only.
#include "editors/core/EditorTie.h"
#include "editors/core/EditorTypes.h"
#include "editors/core/KRDEditorFieldPicker.h"
#include "editors/core/SubEditorFactory.h"

#include "common/widgets/ViewController.h"

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QVariant>

#include <functional>
#include <optional>

class KRDCalendarItemEditorController;
class QComboBox;
class QMenu;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class VQLayerBackedView;

// The host's side of the close protocol.
class KRDEditorDelegate {
public:
    virtual ~KRDEditorDelegate() = default;
    // Close the editor's popover (or pop it off the navigation stack) without asking it again.
    virtual void cancelEditor(KRDCalendarItemEditorController* editor) = 0;
    // The host's own way to open an editor for a new item; editors never call it.
    virtual void showPopoverForNewItemOfType(int type, QWidget* view, const QRect& rect, Qt::Edge preferredEdge,
                                             double editorReferenceTime, bool useExactTime) = 0;
};

class KRDCalendarItemEditorController : public QTViewController, public KRDEditorFieldPickerDelegate {
    Q_OBJECT
    // Edited values. Dates are time values (seconds since 2001) or invalid for none; day, month and
    // weekday lists are number lists or invalid for none; nth weekdays a list of entries used as a
    // set; the recurrence end a KRCalRecurrenceEnd or invalid.
    Q_PROPERTY(QString itemTitle MEMBER m_itemTitle NOTIFY itemTitleChanged)
    Q_PROPERTY(QColor titleColor MEMBER m_titleColor NOTIFY titleColorChanged)
    Q_PROPERTY(QVariant startDate MEMBER m_startDate NOTIFY startDateChanged)
    Q_PROPERTY(QVariant endDate MEMBER m_endDate NOTIFY endDateChanged)
    Q_PROPERTY(bool isAllDay MEMBER m_isAllDay NOTIFY isAllDayChanged)
    Q_PROPERTY(QVariantList alarms MEMBER m_alarms NOTIFY alarmsChanged)
    Q_PROPERTY(bool hasRecurrence MEMBER m_hasRecurrence NOTIFY hasRecurrenceChanged)
    Q_PROPERTY(double recurrenceReferenceTime MEMBER m_recurrenceReferenceTime NOTIFY recurrenceReferenceTimeChanged)
    Q_PROPERTY(qint64 recurrenceType MEMBER m_recurrenceType NOTIFY recurrenceTypeChanged)
    Q_PROPERTY(qulonglong recurrenceInterval MEMBER m_recurrenceInterval NOTIFY recurrenceIntervalChanged)
    Q_PROPERTY(int recurrenceFirstDayOfTheWeek MEMBER m_recurrenceFirstDayOfTheWeek NOTIFY recurrenceFirstDayOfTheWeekChanged)
    Q_PROPERTY(QVariant recurrenceEnd MEMBER m_recurrenceEnd NOTIFY recurrenceEndChanged)
    Q_PROPERTY(QVariant recurrenceDaysOfTheWeek MEMBER m_recurrenceDaysOfTheWeek NOTIFY recurrenceDaysOfTheWeekChanged)
    Q_PROPERTY(QVariant recurrenceDaysOfTheMonth MEMBER m_recurrenceDaysOfTheMonth NOTIFY recurrenceDaysOfTheMonthChanged)
    Q_PROPERTY(QVariant recurrenceMonthsOfTheYear MEMBER m_recurrenceMonthsOfTheYear NOTIFY recurrenceMonthsOfTheYearChanged)
    Q_PROPERTY(QVariant nthWeekDaysOfTheMonth MEMBER m_nthWeekDaysOfTheMonth NOTIFY nthWeekDaysOfTheMonthChanged)
    Q_PROPERTY(QString locationTitle READ locationTitle WRITE setLocationTitle NOTIFY locationTitleChanged)
    Q_PROPERTY(QString locationDescription READ locationDescription WRITE setLocationDescription NOTIFY locationDescriptionChanged)
    Q_PROPERTY(QPointF locationCoordinates MEMBER m_locationCoordinates NOTIFY locationCoordinatesChanged)
    Q_PROPERTY(QString locationObjectID MEMBER m_locationObjectID NOTIFY locationObjectIDChanged)
    Q_PROPERTY(QString icon MEMBER m_icon NOTIFY iconChanged)
    Q_PROPERTY(QColor itemColor MEMBER m_itemColor NOTIFY itemColorChanged)
    Q_PROPERTY(QString notes MEMBER m_notes NOTIFY notesChanged)
    Q_PROPERTY(bool notesAreRichText MEMBER m_notesAreRichText NOTIFY notesAreRichTextChanged)
    Q_PROPERTY(QVariantList tags MEMBER m_tags NOTIFY tagsChanged)
    Q_PROPERTY(QVariantList attachments MEMBER m_attachments NOTIFY attachmentsChanged)
    Q_PROPERTY(QVariantList photos MEMBER m_photos NOTIFY photosChanged)
    Q_PROPERTY(qint64 busyStatus MEMBER m_busyStatus NOTIFY busyStatusChanged)
    Q_PROPERTY(uint sensitivity MEMBER m_sensitivity NOTIFY sensitivityChanged)
    Q_PROPERTY(qulonglong calendarAvailabilityMask MEMBER m_calendarAvailabilityMask NOTIFY calendarAvailabilityMaskChanged)
    Q_PROPERTY(bool flagged MEMBER m_flagged NOTIFY flaggedChanged)
    Q_PROPERTY(QColor calendarColor MEMBER m_calendarColor NOTIFY calendarColorChanged)
    Q_PROPERTY(QString templateName MEMBER m_templateName NOTIFY templateNameChanged)
    Q_PROPERTY(bool showTemplateInMenu MEMBER m_showTemplateInMenu NOTIFY showTemplateInMenuChanged)
    Q_PROPERTY(qint64 accountType MEMBER m_accountType NOTIFY accountTypeChanged)
public:
    explicit KRDCalendarItemEditorController(QObject* parent = nullptr);
    ~KRDCalendarItemEditorController() override;

    // ---- identity and mode ----
    QString objectID() const { return m_objectID; } // the item's CorvaneID; empty for a new item
    void setObjectID(const QString& id) { m_objectID = id; }
    bool isNewItem() const { return m_isNewItem; }
    void setIsNewItem(bool b) { m_isNewItem = b; }
    bool isTemplateItem() const { return m_isTemplateItem; }
    void setIsTemplateItem(bool b) { m_isTemplateItem = b; }
    bool isSaving() const { return m_isSaving; }
    bool discardChanges() const { return m_discardChanges; }
    void setDiscardChanges(bool b) { m_discardChanges = b; }
    KRDEditorDelegate* delegate() const { return m_delegate; }
    void setDelegate(KRDEditorDelegate* d) { m_delegate = d; }

    // ---- what the concrete editors replace ----
    virtual SubEditorViewController* timeChooserController() { return nullptr; }
    virtual QList<SubEditorSectionInfo> allSubEditors() { return {}; }
    virtual QString expandedSubEditorPreferenceKey() { return {}; }
    virtual bool _changesHaveBeenMade() { return false; }
    // True when the editor may close.
    virtual bool saveEditorChanges() { return true; }

    // ---- close protocol ----
    // Step 3 of the host's protocol: whether the popover may close now.
    bool editorShouldClose();
    // Step 4: the popover has closed.
    void editorDidClose() { removeAllSubEditors(); }
    // True while the event being handled is Escape or Ctrl+. (Ctrl stands in for Command).
    bool userCanceledEditor() const;
    bool confirmCancelChangesIfNecessary();
    bool confirmCancelChanges();
    void _editorWillCloseWithoutSaving() { m_discardChanges = true; }
    void dismissEditorInResponseToReturnKey();
    void handleCancelMenuItem();
    void handleSaveMenuItem() { dismissEditorInResponseToReturnKey(); }
    void refuseFirstResponder();
    void allowFirstResponder();
    bool isDateRangeValid() const;
    void showFlaggedButton(bool show);
    // The concrete editors fill it; the template button pops up a copy of it.
    QMenu* templateMenu() const { return m_templateMenu; }
    void showTemplatesMenu(QWidget* sender);
    // Notes as stored: HTML when rich. `notes` keeps HTML for rich notes and the text otherwise.
    void readNotesWithNotesInfo(bool isHTML, const QString& storedNotes);
    // What a save stores; nothing when the notes hold no text.
    std::optional<QString> rawNotesString() const;

    // ---- head controls ----
    QLineEdit* titleField() const { return m_titleField; }
    QLineEdit* locationField() const { return m_locationField; }
    QLineEdit* locationAddressField() const { return m_addressField; }
    QComboBox* calendarPopUp() const { return m_calendarPopUp; }
    QToolButton* flaggedButton() const { return m_flaggedButton; }
    QToolButton* templateButton() const { return m_templateButton; }
    KRDEditorFieldPicker* fieldPicker() const { return m_fieldPicker; }
    QWidget* subEditorStackView() const { return m_stackView; }
    SubEditorFactory* subEditorFactory() const { return m_factory; }

    QString locationTitle() const { return m_locationTitle; }
    void setLocationTitle(const QString& title);
    QString locationDescription() const { return m_locationDescription; }
    void setLocationDescription(const QString& description);

    // ---- section stack ----
    QList<SubEditorViewController*> _permanentSubEditors();
    SubEditorViewController* subEditorViewControllerForSectionType(const QString& type);
    void showSubEditor(const QString& type, bool animated);
    void showSubEditorAtIndex(int index, bool updateFieldPickerButtonState, bool animated);
    void hideSubEditorAtIndex(int index, bool updateFieldPickerButtonState, bool animated);
    void _addSectionsRequiredForCurrentInfo();
    void _addSectionsFromUserPreferences();
    void removeAllSubEditors();
    SubEditorViewController* subEditorAtPoint(const QPointF& point) const;
    const QList<SubEditorViewController*>& shownSubEditors() const { return m_shownPanes; }
    QList<SubEditorSectionInfo> options() const { return m_options; }
    static float _animationDurationForSize(float height);

    // ---- field picker's data source ----
    int numberOfSubEditorOptions() override { return int(m_options.size()); }
    QImage imageForSubEditorOptionAtIndex(int index) override;
    QString toolTipForSubEditorOptionAtIndex(int index) override;
    QString identifierForSubEditorOptionAtIndex(int index) override;
    bool enableSubEditorOptionAtIndex(int index) override { Q_UNUSED(index) return true; }
    void showSubEditorAtIndex(int index) override { showSubEditorAtIndex(index, false, true); }
    void hideSubEditorAtIndex(int index) override { hideSubEditorAtIndex(index, false, true); }

    // The tags handed to the tag pane (through its invokable setAvailableTags) at set-up.
    static void setAvailableTagsProvider(std::function<QVariantList()> provider);

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

signals:
    void itemTitleChanged();
    void titleColorChanged();
    void startDateChanged();
    void endDateChanged();
    void isAllDayChanged();
    void alarmsChanged();
    void hasRecurrenceChanged();
    void recurrenceReferenceTimeChanged();
    void recurrenceTypeChanged();
    void recurrenceIntervalChanged();
    void recurrenceFirstDayOfTheWeekChanged();
    void recurrenceEndChanged();
    void recurrenceDaysOfTheWeekChanged();
    void recurrenceDaysOfTheMonthChanged();
    void recurrenceMonthsOfTheYearChanged();
    void nthWeekDaysOfTheMonthChanged();
    void locationTitleChanged();
    void locationDescriptionChanged();
    void locationCoordinatesChanged();
    void locationObjectIDChanged();
    void iconChanged();
    void itemColorChanged();
    void notesChanged();
    void notesAreRichTextChanged();
    void tagsChanged();
    void attachmentsChanged();
    void photosChanged();
    void busyStatusChanged();
    void sensitivityChanged();
    void calendarAvailabilityMaskChanged();
    void flaggedChanged();
    void calendarColorChanged();
    void templateNameChanged();
    void showTemplateInMenuChanged();
    void accountTypeChanged();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void setIsSaving(bool b) { m_isSaving = b; }
    // The permanent panes are pinned panes of the stack; concrete editors set these before set-up.
    virtual SubEditorViewController* statusPane() { return m_factory->statusChooser(); }
    // The head's location field; editors with a place search give a field that offers places.
    virtual QLineEdit* makeLocationField(QWidget* parent);
    // Reads allSubEditors() again, for an editor whose options follow the loaded item.
    void reloadSubEditorOptions();
    // The concrete editor's own ties, made after the shared ones.
    virtual void makeExtraBindings() {}
    void tie(QObject* pane, const char* paneKey, const char* ownKey);

private:
    void makeAllBindings();
    void removeAllBindings();
    VQLayerBackedView* makeDividerLine();
    int _insertIndexForSubEditorType(const SubEditorSectionInfo& info);
    std::optional<int> indexOfOption(const QString& type) const;
    void _addSubEditor(SubEditorViewController* pane, int index, bool animated);
    void _removeSubEditor(SubEditorViewController* pane, bool animated);
    void cancelPendingRemoval(SubEditorViewController* pane);
    void updateLocationPlaceholder();
    void updateAddressFieldLayout();

    QString m_itemTitle;
    QColor m_titleColor;
    QVariant m_startDate, m_endDate;
    bool m_isAllDay = false;
    QVariantList m_alarms;
    bool m_hasRecurrence = false;
    double m_recurrenceReferenceTime = 63113904000.0;
    qint64 m_recurrenceType = 0;
    qulonglong m_recurrenceInterval = 1;
    int m_recurrenceFirstDayOfTheWeek = 1;
    QVariant m_recurrenceEnd, m_recurrenceDaysOfTheWeek, m_recurrenceDaysOfTheMonth, m_recurrenceMonthsOfTheYear,
        m_nthWeekDaysOfTheMonth;
    QString m_locationTitle, m_locationDescription;
    QPointF m_locationCoordinates;
    QString m_locationObjectID;
    QString m_icon;
    QColor m_itemColor;
    QString m_notes;
    bool m_notesAreRichText = false;
    QVariantList m_tags, m_attachments, m_photos;
    qint64 m_busyStatus = 0;
    uint m_sensitivity = 0;
    qulonglong m_calendarAvailabilityMask = 0;
    bool m_flagged = false;
    QColor m_calendarColor;
    QString m_templateName;
    bool m_showTemplateInMenu = false;
    qint64 m_accountType = 0;

    QString m_objectID;
    bool m_isNewItem = false;
    bool m_isTemplateItem = false;
    bool m_isSaving = false;
    bool m_discardChanges = false;
    KRDEditorDelegate* m_delegate = nullptr;

    bool m_setUpDone = false;
    SubEditorFactory* m_factory = nullptr;
    QList<SubEditorViewController*> m_shownPanes;
    QList<VQLayerBackedView*> m_dividerLines; // entry i lies directly above pane i
    QList<SubEditorSectionInfo> m_options;
    QList<QPointer<EditorTie>> m_ties;
    struct PendingRemoval {
        QPointer<QAbstractAnimation> animation;
        QPointer<VQLayerBackedView> line;
        double height = 0;
    };
    QHash<SubEditorViewController*, PendingRemoval> m_pendingRemovals;
    float m_starWidth = 0, m_starSpacing = 0;

    QLineEdit* m_titleField = nullptr;
    QLineEdit* m_locationField = nullptr;
    QLineEdit* m_addressField = nullptr;
    QComboBox* m_calendarPopUp = nullptr;
    QToolButton* m_flaggedButton = nullptr;
    QToolButton* m_templateButton = nullptr;
    QMenu* m_templateMenu = nullptr;
    KRDEditorFieldPicker* m_fieldPicker = nullptr;
    QWidget* m_stackView = nullptr;
    QVBoxLayout* m_stackLayout = nullptr;
    QWidget* m_titleToStarSpacer = nullptr;
    int m_calendarTopWithAddress = 10;
    const QEvent* m_fieldReturnEvent = nullptr; // the key event the title or location field saw last
};
