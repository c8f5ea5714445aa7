/*
 * Builds the event editor's detail panes. Most values live in members that can be set before a
 * view exists; buildInterface fills the widgets from them, and later the setters update both and
 * signal only real changes. User input comes back through the same setters. The tag and icon panes
 * instead keep their values in a chooser widget, made in the constructor and moved into the view
 * later. registerEventEditorPanes gives the factory a maker for each pane, which must happen
 * before panes are asked for.
 */
#include "editors/event/EventPanes.h"

#include "editors/core/SubEditorFactory.h"
#include "editors/fields/IconChooserController.h"
#include "editors/fields/TagChooserController.h"

#include "model/KRCalEvent.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kStatusHeight = 40;
constexpr int kNotesHeight = 80;
constexpr int kURLHeight = 30;
constexpr int kAttendeeHeight = 80;
constexpr int kTagHeight = 40;
constexpr int kIconHeight = 40;
constexpr int kSensitivitySpacing = 4;
constexpr int kLabelGap = 6;
} // namespace

// ---- status ----

StatusController::StatusController(QObject* parent) : SubEditorViewController(kStatusHeight, parent) {}

void StatusController::buildInterface(QWidget* view)
{
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(0);
    auto* busyRow = new QHBoxLayout;
    m_statusLabel = new QLabel(tr("Show As:"), view);
    m_statusPopUp = new QComboBox(view);
    m_statusPopUp->setAccessibleName(tr("Show As"));
    m_statusPopUp->addItems({tr("Busy"), tr("Free"), tr("Tentative"), tr("Unavailable")});
    m_statusPopUp->setCurrentIndex(int(m_busyStatus));
    busyRow->addWidget(m_statusLabel);
    busyRow->addWidget(m_statusPopUp, 1);
    layout->addLayout(busyRow);
    m_sensitivitySpacer = new QWidget(view);
    m_sensitivitySpacer->setFixedHeight(kSensitivitySpacing);
    layout->addWidget(m_sensitivitySpacer);
    auto* sensitivityRow = new QHBoxLayout;
    m_sensitivityPopUp = new QComboBox(view);
    m_sensitivityPopUp->setAccessibleName(tr("Sensitivity"));
    m_sensitivityPopUp->addItems({tr("Normal"), tr("Personal"), tr("Private"), tr("Confidential")});
    m_sensitivityPopUp->setCurrentIndex(int(m_sensitivity));
    auto* sensitivityLabel = new QLabel(tr("Sensitivity:"), view);
    sensitivityRow->addWidget(sensitivityLabel);
    sensitivityRow->addWidget(m_sensitivityPopUp, 1);
    layout->addLayout(sensitivityRow);
    // The rows would take the column's spacing of 0, and each label its own width: the pop-ups
    // start at one x, a gap after the wider label.
    const int labelWidth = std::max(m_statusLabel->sizeHint().width(), sensitivityLabel->sizeHint().width());
    for (QHBoxLayout* row : {busyRow, sensitivityRow})
        row->setSpacing(kLabelGap);
    for (QLabel* label : {m_statusLabel, sensitivityLabel})
        label->setMinimumWidth(labelWidth);

    // activated fires for user picks only, so setCurrentIndex in the setters neither loops back
    // nor marks the status as explicitly set.
    connect(m_statusPopUp, qOverload<int>(&QComboBox::activated), this, &StatusController::busyStatusPicked);
    connect(m_sensitivityPopUp, qOverload<int>(&QComboBox::activated), this, [this](int index) { setSensitivity(uint(index)); });
    menuNeedsUpdate();
    // The selector was hidden before the view existed. applyShowBusyStatus ignores a state equal
    // to m_showBusy, so the flag is flipped for the call and put back; nothing is signalled, as
    // the property keeps its value.
    if (!m_showBusy) {
        m_showBusy = true;
        applyShowBusyStatus(false);
        m_showBusy = false;
    }
}

void StatusController::setCalendarAvailabilityMask(qulonglong mask)
{
    if (mask == m_mask)
        return;
    m_mask = mask;
    menuNeedsUpdate();
    emit calendarAvailabilityMaskChanged();
}

void StatusController::setBusyStatus(qint64 status)
{
    if (status == m_busyStatus)
        return;
    // A value with no row, such as 7, is kept as it is, and the pop-up then shows no choice.
    m_busyStatus = status;
    if (m_statusPopUp)
        m_statusPopUp->setCurrentIndex(int(status));
    emit busyStatusChanged();
}

void StatusController::setSensitivity(uint sensitivity)
{
    if (sensitivity == m_sensitivity)
        return;
    m_sensitivity = sensitivity;
    if (m_sensitivityPopUp)
        m_sensitivityPopUp->setCurrentIndex(int(sensitivity));
    emit sensitivityChanged();
}

// For the status already set, setBusyStatus returns early, yet the flag is still set and
// signalled: picking Busy over the default Busy counts as a choice.
void StatusController::busyStatusPicked(int index)
{
    setBusyStatus(index);
    m_explicitlySet = true;
    emit busyStatusExplicitlySetChanged();
}

// Bit i of the mask enables row i. With mask 5, binary 0101, Busy and Tentative can be picked,
// Free and Unavailable cannot. The current status stays, even if its row becomes disabled.
void StatusController::menuNeedsUpdate()
{
    auto* model = m_statusPopUp ? qobject_cast<QStandardItemModel*>(m_statusPopUp->model()) : nullptr;
    if (!model)
        return;
    for (int i = 0; i < model->rowCount(); ++i)
        model->item(i)->setEnabled((m_mask >> i) & 1);
}

void StatusController::setShowBusyStatusSelector(bool show)
{
    if (show == m_showBusy)
        return;
    // Applied before the flag changes, because applyShowBusyStatus compares the wanted state with
    // the old flag.
    applyShowBusyStatus(show);
    m_showBusy = show;
    emit showBusyStatusSelectorChanged();
}

// Hiding saves the spacer's height of 4, takes the pane from 40 to 36 and sets the spacer to 0;
// showing adds the saved 4 back. Hide and show must alternate, since a second hide would save 0
// and lose the gap; the check below sees to that.
void StatusController::applyShowBusyStatus(bool show)
{
    // Without a view the state is applied when it is made.
    if (!m_statusPopUp || show == m_showBusy)
        return;
    m_statusPopUp->setVisible(show);
    m_statusLabel->setVisible(show);
    if (show) {
        setHeightConstant(heightConstant() + m_savedSpacing);
        m_sensitivitySpacer->setFixedHeight(int(m_savedSpacing));
    } else {
        m_savedSpacing = m_sensitivitySpacer->height();
        setHeightConstant(heightConstant() - m_savedSpacing);
        m_sensitivitySpacer->setFixedHeight(0);
    }
}

// ---- notes ----

NotesEditorController::NotesEditorController(QObject* parent) : SubEditorViewController(kNotesHeight, parent) {}

void NotesEditorController::buildInterface(QWidget* view)
{
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 2, 8, 2);
    m_field = new QTextEdit(view);
    m_field->setAccessibleName(tr("Notes"));
    m_field->setTabChangesFocus(true);
    m_toggle = new QCheckBox(tr("Rich Text"), view);
    m_toggle->setAccessibleName(tr("Rich Text"));
    layout->addWidget(m_field, 1);
    layout->addWidget(m_toggle);
    // m_showing is set while an edit is stored, so setNotes does not write the text back and
    // disturb the cursor. showNotes sets it too, so that filling the field is not taken for an
    // edit.
    connect(m_field, &QTextEdit::textChanged, this, [this] {
        if (m_showing)
            return;
        m_showing = true;
        setNotes(m_isRichText ? m_field->toHtml() : m_field->toPlainText());
        m_showing = false;
    });
    // clicked, unlike toggled, is not emitted by setChecked, so updateRichTextSettings can tick
    // the box without starting a conversion.
    connect(m_toggle, &QCheckBox::clicked, this, [this](bool rich) { toggleRichTextOption(rich ? 1 : 0); });
    showNotes();
    updateRichTextSettings();
}

void NotesEditorController::showNotes()
{
    if (!m_field || m_showing)
        return;
    m_showing = true;
    if (m_isRichText)
        m_field->setHtml(m_notes);
    else
        m_field->setPlainText(m_notes);
    m_showing = false;
}

void NotesEditorController::setNotes(const QString& notes)
{
    if (notes == m_notes)
        return;
    m_notes = notes;
    // A real change makes the kept rich copy out of date. Equal notes return above and leave it.
    m_putAside.reset();
    showNotes();
    emit notesChanged();
}

// Changes only how the notes are read: the text is neither converted nor shown again here;
// toggleRichTextOption does both.
void NotesEditorController::setIsRichText(bool rich)
{
    if (rich == m_isRichText)
        return;
    m_isRichText = rich;
    emit isRichTextChanged();
    updateRichTextSettings();
}

// Going to plain turns a bold Hi into the text Hi and keeps the HTML aside. Going back at once
// restores the bold; after an edit to Hi there, setNotes has dropped the kept HTML and the edited
// text stays. Segment 0 reads the notes as HTML, so it expects them to be rich.
void NotesEditorController::toggleRichTextOption(int segment)
{
    if (segment == 0) {
        const QString rich = m_notes;
        QTextDocument document;
        document.setHtml(rich);
        // The flag goes first so that setNotes shows the result as plain text instead of parsing
        // it as HTML.
        setIsRichText(false);
        setNotes(document.toPlainText());
        m_putAside = rich; // after setNotes, which drops what was put aside
    } else {
        setIsRichText(true);
        if (m_putAside && !m_putAside->isEmpty()) {
            // Copied because setNotes resets m_putAside, and a reference into it would not outlive
            // that.
            const QString rich = *m_putAside;
            setNotes(rich);
        }
        m_putAside.reset();
    }
    // setNotes skips equal text, such as empty notes, and setIsRichText does not redraw, so the
    // field is refilled here in the new form.
    showNotes();
}

void NotesEditorController::updateRichTextSettings()
{
    if (!m_field)
        return;
    m_toggle->setChecked(m_isRichText);
    m_field->setAcceptRichText(m_isRichText);
}

void NotesEditorController::viewBecameActive()
{
    if (!m_field)
        return;
    if (becomeFirstResponderWhenBecomingActive())
        m_field->setFocus();
    m_field->setPlaceholderText(tr("Add Note"));
    updateRichTextSettings();
}

// ---- URL ----

URLEditorController::URLEditorController(QObject* parent) : SubEditorViewController(kURLHeight, parent) {}

void URLEditorController::buildInterface(QWidget* view)
{
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(5, 5, 5, 5);
    m_field = new QLineEdit(view);
    m_field->setAccessibleName(tr("URL"));
    m_field->setPlaceholderText(tr("Add URL"));
    m_field->setText(m_url);
    layout->addWidget(m_field);
    // textEdited reports the user's edits only, so setText in setUrl does not come back here.
    connect(m_field, &QLineEdit::textEdited, this, &URLEditorController::setUrl);
}

void URLEditorController::setUrl(const QString& url)
{
    if (url == m_url)
        return;
    m_url = url;
    // While the user types, the texts already match; a needless setText would move the cursor to
    // the end.
    if (m_field && m_field->text() != url)
        m_field->setText(url);
    emit URLChanged();
}

void URLEditorController::viewBecameActive()
{
    if (!m_field)
        return;
    m_field->setText(m_url);
    if (becomeFirstResponderWhenBecomingActive())
        m_field->setFocus();
}

// ---- attendees ----

AttendeeChooserController::AttendeeChooserController(QObject* parent) : SubEditorViewController(kAttendeeHeight, parent) {}

void AttendeeChooserController::buildInterface(QWidget* view)
{
    auto* layout = new QHBoxLayout(view);
    m_field = new QLineEdit(view);
    m_field->setAccessibleName(tr("Attendees"));
    m_field->setReadOnly(true);
    layout->addWidget(m_field);
    showAttendees();
}

void AttendeeChooserController::setAttendees(const QVariantList& attendees)
{
    if (attendees == m_attendees)
        return;
    m_attendees = attendees;
    showAttendees();
    emit attendeesChanged();
}

void AttendeeChooserController::showAttendees()
{
    if (!m_field)
        return;
    static const char* const answers[] = {QT_TR_NOOP("no answer yet"), QT_TR_NOOP("accepted"), QT_TR_NOOP("declined"), QT_TR_NOOP("maybe")};
    QStringList names, lines;
    for (const QVariant& entry : m_attendees) {
        const QVariantMap attendee = entry.toMap();
        const QString name = attendee.value(QStringLiteral("name")).toString();
        const qint64 status = attendee.value(QStringLiteral("status")).toLongLong();
        names << name;
        // The arg call with three texts fills all places in one pass, so a name that contains %2
        // is left alone. A missing status reads as 0, and one outside 0 to 3, such as 7, also
        // gives the first answer.
        lines << QStringLiteral("%1 <%2>: %3")
                     .arg(name, attendee.value(QStringLiteral("email")).toString(),
                          tr(status >= 0 && status < 4 ? answers[status] : answers[0]));
    }
    m_field->setText(names.join(QStringLiteral(", ")));
    m_field->setToolTip(lines.join(QLatin1Char('\n')));
    m_field->setAccessibleDescription(lines.join(QStringLiteral("; ")));
}

void AttendeeChooserController::viewBecameActive()
{
    if (m_field && becomeFirstResponderWhenBecomingActive())
        m_field->setFocus();
}

// ---- tags ----

TagPane::TagPane(QObject* parent) : SubEditorViewController(kTagHeight, parent), m_chooser(new TagChooserController)
{
    connect(m_chooser, &TagChooserController::selectedTagsChanged, this, &TagPane::selectedTagsChanged);
}

// The pane owns the chooser only until buildInterface gives it to the view. After that the view
// deletes it and the QPointer turns null, which is why the methods here test it.
TagPane::~TagPane()
{
    if (m_chooser && !m_chooser->parent())
        delete m_chooser;
}

void TagPane::buildInterface(QWidget* view)
{
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_chooser->setParent(view);
    layout->addWidget(m_chooser);
}

QVariantList TagPane::selectedTags() const { return m_chooser ? m_chooser->selectedTags() : QVariantList(); }

void TagPane::setSelectedTags(const QVariantList& tags)
{
    if (m_chooser)
        m_chooser->setSelectedTags(tags);
}

// Looks each entry's corvaneID up in the default store. Entries that give no ID, find nothing or
// find an object of another type are left out; with no store the chooser gets an empty list.
void TagPane::setAvailableTags(const QVariantList& tags)
{
    if (!m_chooser)
        return;
    std::vector<KRTag::Ptr> found;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    for (const QVariant& entry : tags) {
        const auto id = CorvaneID::CorvaneIDFromString(entry.toMap().value(QStringLiteral("corvaneID")).toString());
        if (auto tag = id && store ? std::dynamic_pointer_cast<KRTag>(store->fetchObjectWithID(id)) : nullptr)
            found.push_back(tag);
    }
    m_chooser->setAvailableTags(found);
}

void TagPane::viewBecameActive()
{
    if (m_chooser)
        m_chooser->viewBecameActive();
}

// ---- icon ----

IconPane::IconPane(QObject* parent) : SubEditorViewController(kIconHeight, parent), m_chooser(new IconChooserController)
{
    connect(m_chooser, &IconChooserController::iconChanged, this, &IconPane::iconChanged);
    connect(m_chooser, &IconChooserController::itemColorChanged, this, &IconPane::itemColorChanged);
}

// Ownership works as in TagPane: a chooser without a parent never reached a view and is deleted
// here.
IconPane::~IconPane()
{
    if (m_chooser && !m_chooser->parent())
        delete m_chooser;
}

void IconPane::buildInterface(QWidget* view)
{
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_chooser->setParent(view);
    layout->addWidget(m_chooser);
}

QString IconPane::icon() const { return m_chooser ? m_chooser->icon() : QString(); }
void IconPane::setIcon(const QString& icon)
{
    if (m_chooser)
        m_chooser->setIcon(icon);
}
QColor IconPane::itemColor() const { return m_chooser ? m_chooser->itemColor() : QColor(); }
void IconPane::setItemColor(const QColor& color)
{
    if (m_chooser)
        m_chooser->setItemColor(color);
}

// ---- registration ----

void registerEventEditorPanes()
{
    // Wraps each constructor call in a function that also names the pane. make is captured by
    // value because the function is used after this returns, and the stated return type lets each
    // maker give a base pointer. Panes are made without a parent, so the receiver must take
    // ownership.
    auto maker = [](auto make) {
        return [make](const QString& name) -> SubEditorViewController* {
            SubEditorViewController* pane = make();
            pane->setObjectName(name);
            return pane;
        };
    };
    SubEditorFactory::registerPaneMaker(SubEditorKind::Status, maker([] { return new StatusController; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::Notes, maker([] { return new NotesEditorController; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::URL, maker([] { return new URLEditorController; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::Attendee, maker([] { return new AttendeeChooserController; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::Tag, maker([] { return new TagPane; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::Icon, maker([] { return new IconPane; }));
}
