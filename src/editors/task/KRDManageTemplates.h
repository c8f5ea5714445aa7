#pragma once
// The template window: the event templates (segment 0) or the task templates (segment 1) by
// title, with add, remove and edit. It hosts one template editor at a time in a popover and is
// the host side of the editor close protocol: a request for another editor while one is open
// closes (and so saves) the open one first and opens the next once it has closed.
//
// Rows: "title" (the template title, else the title, else "Untitled") and "corvaneID"; subtask
// templates get none. The list follows the store's change notices. Removing deletes the selected
// templates, one save each; a failed save is shown, rolled back and the rest goes on.
//
// Main thread only.
#include "editors/core/KRDCalendarItemEditorController.h"

#include "common/widgets/Popover.h"
#include "platform/notifications/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class KRPopover;
class QPushButton;
class QStandardItemModel;
class QTabBar;
class QTableView;

class KRDManageTemplates : public QObject, public KRDEditorDelegate {
    Q_OBJECT
public:
    static const QString kTitleKey;
    static const QString kCorvaneIDKey;
    static constexpr int kEventSegment = 0;
    static constexpr int kTaskSegment = 1;

    explicit KRDManageTemplates(QObject* parent = nullptr);
    ~KRDManageTemplates() override;

    QWidget* window();
    void windowDidLoad();

    // ---- actions ----
    void changeTypes();
    void addNewTemplate();
    void removeTemplate();
    void doubleClick(int row);
    void singleClick() { _closeEditorsIfNeeded(); }

    // ---- list ----
    void loadTemplates();
    // The rows shown, in order.
    QList<QVariantMap> rows() const;
    int selectedSegment() const;
    void setSelectedSegment(int segment);
    void selectRows(const QList<int>& rows);

    // ---- editors ----
    void showPopoverForCorvaneID(const QString& corvaneID, QWidget* view, const QRect& rect, Qt::Edge preferredEdge);
    // `type`: kEventSegment or kTaskSegment (the template class).
    void showPopoverForNewItemOfType(int type, QWidget* view, const QRect& rect, Qt::Edge preferredEdge,
                                     double editorReferenceTime, bool useExactTime) override;
    void cancelEditor(KRDCalendarItemEditorController* editor) override;
    KRDCalendarItemEditorController* editorController() const { return m_editor.data(); }
    KRPopover* editingPopover() const { return m_popover.data(); }

    // The close protocol's answer for the open popover.
    bool popoverShouldClose();
    void popoverDidShow();
    void popoverDidClose();
    void _closeEditorsIfNeeded();

    QTableView* tableView() const { return m_table; }
    QTabBar* typeSegment() const { return m_segment; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* removeButton() const { return m_removeButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void calendarDataUpdated(const platform::Notification& note);
    KRPopover* makePopover();
    void showEditor(KRDCalendarItemEditorController* editor, QWidget* view, const QRect& rect, Qt::Edge edge);

    QPointer<QWidget> m_window;
    QTabBar* m_segment = nullptr;
    QTableView* m_table = nullptr;
    QStandardItemModel* m_model = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPointer<KRDCalendarItemEditorController> m_editor;
    QPointer<KRPopover> m_popover;
    std::function<void()> m_editorClosedHandler;
    bool m_observing = false;
    platform::ObserverToken m_observer;
};
