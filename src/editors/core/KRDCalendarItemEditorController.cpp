/*
 * Runs the shared part of an item editor: a head of input fields, a vertical stack of section
 * panes, and the decision whether the editor may close. Edited values live in properties of this
 * class, and ties made during set-up link them to the panes, so a pane and the head meet through
 * those properties. The pane list and the divider list run in parallel with the stack's layout and
 * must change together. A section's index in the option list is also its index in the field
 * picker. The view must be loaded before values are filled in, because loading it creates the
 * factory and the ties.
 */
#include "editors/core/KRDCalendarItemEditorController.h"

#include "common/widgets/DrawingHelpers.h"

#include "editors/core/CurrentEvent.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/AttributedString.h"
#include "common/widgets/BlockAlert.h"
#include "common/widgets/DatePicker.h"
#include "common/widgets/LayerBackedView.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/strings/LocalizedStrings.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

using platform::strings::localizedString;

namespace {
// Guards the provider below, which all editors share. viewDidLoad calls the provider with this
// lock held, so a provider must not call setAvailableTagsProvider itself: the mutex is not
// recursive.
std::mutex g_tagsProviderMutex;
std::function<QVariantList()> g_tagsProvider;

constexpr int kEditorWidth = 300;
constexpr int kAddressFieldMaxWidth = 234;
} // namespace

void KRDCalendarItemEditorController::setAvailableTagsProvider(std::function<QVariantList()> provider)
{
    std::lock_guard lock(g_tagsProviderMutex);
    g_tagsProvider = std::move(provider);
}

KRDCalendarItemEditorController::KRDCalendarItemEditorController(QObject* parent) : QTViewController(parent)
{
    // Reserves capacity only; the lists may grow past five entries.
    m_shownPanes.reserve(5);
    m_dividerLines.reserve(5);
    setTitle(localizedString(QStringLiteral("Edit")));
    // userCanceledEditor() asks this tracker which input event is being handled.
    EditorCurrentEvent::install();
}

KRDCalendarItemEditorController::~KRDCalendarItemEditorController()
{
    // The ties go first, while this object and the panes both still exist.
    removeAllBindings();
    // Pane views in the stack belong to their panes, which the factory deletes with this editor.
    for (SubEditorViewController* pane : m_shownPanes)
        if (pane->isViewLoaded())
            pane->view()->setParent(nullptr);
}

// ---- view and set-up ----

QLineEdit* KRDCalendarItemEditorController::makeLocationField(QWidget* parent)
{
    return new QLineEdit(parent);
}

void KRDCalendarItemEditorController::reloadSubEditorOptions()
{
    if (!m_setUpDone)
        return; // the set-up reads them
    // The options are replaced before the picker reloads, because the picker reads them back
    // through the numberOfSubEditorOptions() family of methods.
    m_options = allSubEditors();
    m_fieldPicker->reloadAllOptions();
}

QWidget* KRDCalendarItemEditorController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("KRDCalendarItemEditor"));
    view->setMinimumWidth(kEditorWidth);
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 8, 0, 0);
    outer->setSpacing(4);

    // Head: title and star, location, address, calendar and template button, field picker.
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(8, 0, 8, 0);
    m_titleField = new QLineEdit(view);
    m_titleField->setAccessibleName(localizedString(QStringLiteral("Title")));
    m_titleField->setPlaceholderText(localizedString(QStringLiteral("Title")));
    m_titleToStarSpacer = new QWidget(view);
    // The widths set here for the spacer (4) and the star (22) are read back in viewDidLoad, and
    // showFlaggedButton() restores them whenever the star appears.
    m_titleToStarSpacer->setFixedWidth(4);
    m_flaggedButton = new QToolButton(view);
    m_flaggedButton->setCheckable(true);
    m_flaggedButton->setText(QStringLiteral("\u2606"));
    m_flaggedButton->setFixedWidth(22);
    m_flaggedButton->setAccessibleName(localizedString(QStringLiteral("Flagged")));
    titleRow->addWidget(m_titleField, 1);
    titleRow->addWidget(m_titleToStarSpacer);
    titleRow->addWidget(m_flaggedButton);
    outer->addLayout(titleRow);

    auto* locationRow = new QVBoxLayout;
    locationRow->setContentsMargins(8, 0, 8, 0);
    locationRow->setSpacing(2);
    // A virtual call, so a concrete editor can supply its own kind of field; the rest of the head
    // relies on QLineEdit only.
    m_locationField = makeLocationField(view);
    m_locationField->setAccessibleName(localizedString(QStringLiteral("Location")));
    // Named before any location loads: a plain field (the task editor's) has no placeholder of its own.
    updateLocationPlaceholder();
    m_addressField = new QLineEdit(view);
    m_addressField->setAccessibleName(localizedString(QStringLiteral("Address")));
    m_addressField->setMaximumWidth(kAddressFieldMaxWidth);
    // Stays hidden until updateAddressFieldLayout() finds a description to show.
    m_addressField->hide();
    locationRow->addWidget(m_locationField);
    locationRow->addWidget(m_addressField);
    outer->addLayout(locationRow);

    auto* calendarRow = new QHBoxLayout;
    calendarRow->setContentsMargins(8, 0, 8, 0);
    m_calendarPopUp = new QComboBox(view);
    m_calendarPopUp->setAccessibleName(localizedString(QStringLiteral("Calendar")));
    m_templateButton = new QToolButton(view);
    m_templateButton->setText(localizedString(QStringLiteral("Templates")));
    m_templateButton->setAccessibleName(localizedString(QStringLiteral("Templates")));
    // This menu is the store of template actions and is not popped up itself; showTemplatesMenu()
    // shows a copy.
    m_templateMenu = new QMenu(view);
    connect(m_templateButton, &QToolButton::clicked, this, [this] { showTemplatesMenu(m_templateButton); });
    m_fieldPicker = new KRDEditorFieldPicker(view);
    m_fieldPicker->setFixedSize(200, 24);
    m_fieldPicker->setAccessibleName(localizedString(QStringLiteral("Sections")));
    calendarRow->addWidget(m_calendarPopUp, 1);
    calendarRow->addWidget(m_templateButton);
    outer->addLayout(calendarRow);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(8, 0, 8, 0);
    pickerRow->addStretch(1);
    pickerRow->addWidget(m_fieldPicker);
    outer->addLayout(pickerRow);

    // The stack: pane i at 2i + 1 with its divider line at 2i, the bottom line after them all.
    m_stackView = new QWidget(view);
    m_stackView->setObjectName(QStringLiteral("subEditorStackView"));
    m_stackLayout = new QVBoxLayout(m_stackView);
    m_stackLayout->setContentsMargins(0, 0, 0, 0);
    m_stackLayout->setSpacing(0);
    outer->addWidget(m_stackView);

    // Return in either field saves and closes. The same key press then travels on to the view,
    // where eventFilter() has to recognise it so that it is not answered twice.
    connect(m_titleField, &QLineEdit::returnPressed, this, &KRDCalendarItemEditorController::dismissEditorInResponseToReturnKey);
    connect(m_locationField, &QLineEdit::returnPressed, this,
            &KRDCalendarItemEditorController::dismissEditorInResponseToReturnKey);
    // textEdited fires for typing but not for setText(), so writing the title back into the field
    // cannot loop into this handler.
    connect(m_titleField, &QLineEdit::textEdited, this, [this](const QString& t) { setProperty("itemTitle", t); });
    connect(this, &KRDCalendarItemEditorController::itemTitleChanged, this, [this] {
        // After typing, field and property already agree and the write is skipped; setText() would
        // move the cursor to the end on every key.
        if (m_titleField->text() != m_itemTitle)
            m_titleField->setText(m_itemTitle);
    });
    // Typing stores the title directly, without the setter's write-back into the field.
    connect(m_locationField, &QLineEdit::textEdited, this, [this](const QString& t) {
        m_locationTitle = t;
        emit locationTitleChanged();
        if (t.isEmpty())
            updateLocationPlaceholder();
    });
    // Typing updates the placeholder but not the address layout, so emptying the field by hand
    // does not make this handler hide it under the user's cursor.
    connect(m_addressField, &QLineEdit::textEdited, this, [this](const QString& t) {
        m_locationDescription = t;
        emit locationDescriptionChanged();
        updateLocationPlaceholder();
    });
    // Button and property feed each other. The circle ends because neither toggled nor
    // flaggedChanged is emitted when the value stays the same.
    connect(m_flaggedButton, &QToolButton::toggled, this, [this](bool on) { setProperty("flagged", on); });
    connect(this, &KRDCalendarItemEditorController::flaggedChanged, this,
            [this] { m_flaggedButton->setChecked(m_flagged); });
    // The view's events drive the appear and disappear hooks and the Return key; the two fields
    // are watched only to mark their key presses.
    view->installEventFilter(this);
    m_titleField->installEventFilter(this);
    m_locationField->installEventFilter(this);
    return view;
}

void KRDCalendarItemEditorController::viewDidLoad()
{
    // Set-up runs once. isTemplateItem must be settled before this point, since both the permanent
    // panes and the ties depend on it.
    if (!m_setUpDone) {
        m_setUpDone = true;
        // Phase 1: the head.
        m_starWidth = float(m_flaggedButton->width());
        // Both widths are saved before showFlaggedButton(false) below sets them to 0.
        m_starSpacing = float(m_titleToStarSpacer->width());
        // A widget that was never shown counts as hidden, and showFlaggedButton(false) would then
        // return early and leave the widths at 22 and 4. Clearing the hidden state first makes
        // that call take effect.
        m_flaggedButton->setHidden(false);
        showFlaggedButton(false);

        // Phase 2: the bottom line and the permanent panes.
        m_stackLayout->addWidget(makeDividerLine());
        // Must exist before _permanentSubEditors(), which takes panes from it.
        m_factory = new SubEditorFactory(this);
        const QList<SubEditorViewController*> permanent = _permanentSubEditors();
        for (int i = 0; i < permanent.size(); ++i)
            _addSubEditor(permanent[i], i, false);
        {
            std::lock_guard lock(g_tagsProviderMutex);
            // The direct call puts the available tags into the pane before the ties below connect
            // its selection.
            if (g_tagsProvider)
                QMetaObject::invokeMethod(m_factory->tagChooser(), "setAvailableTags", Qt::DirectConnection,
                                          Q_ARG(QVariantList, g_tagsProvider()));
        }

        // Phase 3: options, ties, the field picker.
        m_options = allSubEditors();
        makeAllBindings();
        // The picker gets its options from this delegate, so m_options and the delegate are both
        // in place before the reload.
        m_fieldPicker->setDelegate(this);
        m_fieldPicker->reloadAllOptions();
        m_fieldPicker->setPreferenceKey(expandedSubEditorPreferenceKey());
        // setLocationTitle() may have run before the field existed and stored only the value; this
        // brings the field up to date.
        m_locationField->setText(m_locationTitle);
    }
    m_titleField->setFocus(Qt::OtherFocusReason);
}

bool KRDCalendarItemEditorController::eventFilter(QObject* watched, QEvent* event)
{
    // Remembers which event object a field received. The pointer is only compared with another,
    // never dereferenced, because the event may be gone by then.
    if ((watched == m_titleField || watched == m_locationField) && event->type() == QEvent::KeyPress)
        m_fieldReturnEvent = event;
    // The check for a loaded view comes first, because view() would otherwise build it.
    if (isViewLoaded() && watched == view()) {
        if (event->type() == QEvent::Show) {
            viewWillAppear(false);
            viewDidAppear(false);
        } else if (event->type() == QEvent::Hide) {
            viewWillDisappear(false);
            viewDidDisappear(false);
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Return in the title or location field arrives here too, after the field answered it.
            const bool fromField = event == m_fieldReturnEvent;
            // The mark is dropped once a key press reaches the view, since a later event may be
            // created at the same address.
            m_fieldReturnEvent = nullptr;
            // Return in the address field is not marked, so it is answered here. Return in the
            // title or location field was already answered through returnPressed and is let
            // through.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !fromField) {
                dismissEditorInResponseToReturnKey();
                return true;
            }
        }
    }
    return QTViewController::eventFilter(watched, event);
}

void KRDCalendarItemEditorController::viewWillAppear(bool)
{
    // A template being edited offers no templates to apply.
    m_templateButton->setHidden(m_isTemplateItem);
}

void KRDCalendarItemEditorController::viewDidAppear(bool) { m_titleField->setFocus(Qt::OtherFocusReason); }

void KRDCalendarItemEditorController::viewWillDisappear(bool)
{
    // An expanded date picker left open by a pane closes with the editor.
    platform::NotificationCenter::defaultCenter().post(QNPVPDatePickerExpandedView::shouldCloseNotification(), this);
}

// The ties are made only in the one-time set-up, so an editor whose view has been hidden no longer
// passes values to and from its panes. One editor serves one showing.
void KRDCalendarItemEditorController::viewDidDisappear(bool) { removeAllBindings(); }

// ---- ties with the panes ----

void KRDCalendarItemEditorController::tie(QObject* pane, const char* paneKey, const char* ownKey)
{
    // A null pane is skipped, so callers can pass an optional pane unchecked. Note the order: the
    // tie takes this editor's side first and the pane's second.
    if (pane)
        m_ties.append(new EditorTie(this, ownKey, pane, paneKey, this));
}

void KRDCalendarItemEditorController::makeAllBindings()
{
    // The property names are the same on both sides here, so a property renamed in the editor has
    // to be renamed in the time pane too. The base class has no time pane and skips the block.
    if (SubEditorViewController* time = timeChooserController()) {
        for (const char* key : {"startDate", "endDate", "isAllDay", "alarms", "hasRecurrence", "recurrenceReferenceTime",
                                "recurrenceType", "recurrenceInterval", "recurrenceEnd", "recurrenceDaysOfTheWeek",
                                "recurrenceDaysOfTheMonth", "recurrenceMonthsOfTheYear", "nthWeekDaysOfTheMonth"})
            tie(time, key, key);
    }
    if (m_isTemplateItem) {
        tie(m_factory->templateOptionsChooser(), "templateName", "templateName");
        tie(m_factory->templateOptionsChooser(), "showTemplateInMenu", "showTemplateInMenu");
    }
    tie(m_factory->notesEditor(), "isRichText", "notesAreRichText");
    tie(m_factory->notesEditor(), "notes", "notes");
    tie(m_factory->iconChooser(), "icon", "icon");
    tie(m_factory->iconChooser(), "itemColor", "itemColor");
    // The names differ: the pane's selectedTags is this editor's tags.
    tie(m_factory->tagChooser(), "selectedTags", "tags");
    makeExtraBindings();
}

void KRDCalendarItemEditorController::removeAllBindings()
{
    // A tie that was already destroyed reads as null here, and deleting null does nothing.
    for (const QPointer<EditorTie>& t : m_ties)
        delete t.data();
    m_ties.clear();
}

// ---- close protocol ----

bool KRDCalendarItemEditorController::editorShouldClose()
{
    // Three outcomes in order: changes already given up close at once, a cancel key may ask first,
    // and anything else depends on the save. A confirmed cancel also reaches saveEditorChanges(),
    // with discardChanges() true by then, so an override can tell it from an ordinary close.
    if (m_discardChanges)
        return true;
    if (userCanceledEditor() && !confirmCancelChangesIfNecessary())
        return false;
    return saveEditorChanges();
}

bool KRDCalendarItemEditorController::userCanceledEditor() const
{
    // Looks at the event being handled right now, so the answer holds only while the host's close
    // request runs inside that key press. A close caused by a mouse click gives false and leads to
    // a save.
    const EditorCurrentEvent::Input e = EditorCurrentEvent::current();
    if (e.kind != EditorCurrentEvent::Input::Kind::KeyDown)
        return false;
    if (e.key == Qt::Key_Escape)
        return true;
    return e.modifiers.testFlag(Qt::ControlModifier) && e.text == QStringLiteral(".");
}

bool KRDCalendarItemEditorController::confirmCancelChangesIfNecessary()
{
    // The question is put only when there is something to lose. Without changes, or after a yes,
    // the editor is marked as discarding; after a no, the mark stays unset and the editor stays
    // open.
    if (_changesHaveBeenMade() && !confirmCancelChanges())
        return false;
    _editorWillCloseWithoutSaving();
    return true;
}

bool KRDCalendarItemEditorController::confirmCancelChanges()
{
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // Once the user has silenced the alert, every discard counts as confirmed.
    if (settings.boolForKey(EditorKeys::SuppressConfirmDiscardEditorChanges))
        return true;
    bool suppress = false;
    const int answer = Blocks::runModal(
        localizedString(QStringLiteral("Discard Changes")), localizedString(QStringLiteral("Discard Changes Alert Text")),
        Blocks::AlertStyle::Informational,
        {localizedString(QStringLiteral("OK")), localizedString(QStringLiteral("Cancel"))},
        localizedString(QStringLiteral("Do not show this message again")), &suppress);
    // The box counts whichever button ended the alert.
    if (suppress)
        settings.setBool(true, EditorKeys::SuppressConfirmDiscardEditorChanges);
    // Answers follow the order of the button list: 0 is OK and discards, 1 is Cancel and keeps the
    // editor open.
    return answer == 0;
}

void KRDCalendarItemEditorController::dismissEditorInResponseToReturnKey()
{
    // The delegate is called only after the save agrees, because cancelEditor() closes without
    // asking again. If the save refuses, the editor stays open with its values.
    if (saveEditorChanges() && m_delegate)
        m_delegate->cancelEditor(this);
}

void KRDCalendarItemEditorController::handleCancelMenuItem()
{
    // Puts the same question as the cancel keys, but no host request is under way here, so the
    // editor has to ask the delegate to close.
    if (!_changesHaveBeenMade() || confirmCancelChanges()) {
        _editorWillCloseWithoutSaving();
        if (m_delegate)
            m_delegate->cancelEditor(this);
    }
}

void KRDCalendarItemEditorController::refuseFirstResponder()
{
    // The fields are null until the view is loaded, hence the check. allowFirstResponder() is the
    // counterpart once the popover is open.
    for (QLineEdit* f : {m_titleField, m_locationField, m_addressField})
        if (f)
            f->setFocusPolicy(Qt::NoFocus);
}

void KRDCalendarItemEditorController::allowFirstResponder()
{
    for (QLineEdit* f : {m_titleField, m_locationField, m_addressField})
        if (f)
            f->setFocusPolicy(Qt::StrongFocus);
    // Only an empty title draws the focus, so opening an item that has a title does not put the
    // cursor there.
    if (m_titleField && m_titleField->text().isEmpty())
        m_titleField->setFocus(Qt::OtherFocusReason);
}

bool KRDCalendarItemEditorController::isDateRangeValid() const
{
    // A missing date cannot break the range. With both present, equal times pass: 100 to 100 is
    // valid, 200 to 100 is not.
    if (!m_startDate.isValid() || !m_endDate.isValid())
        return true;
    return m_startDate.toDouble() <= m_endDate.toDouble();
}

void KRDCalendarItemEditorController::showFlaggedButton(bool show)
{
    // The star is already in the wanted state when isHidden() equals !show, for example hidden
    // with show false.
    if (!m_flaggedButton || m_flaggedButton->isHidden() == !show)
        return;
    m_flaggedButton->setHidden(!show);
    m_flaggedButton->setFixedWidth(show ? int(m_starWidth) : 0);
    // The spacer itself is not hidden, so its width has to shrink to 0 to give the gap to the
    // title field.
    m_titleToStarSpacer->setFixedWidth(show ? int(m_starSpacing) : 0);
}

void KRDCalendarItemEditorController::readNotesWithNotesInfo(bool isHTML, const QString& storedNotes)
{
    // The format is set before the text, so anyone who reacts to notesChanged already sees the
    // matching notesAreRichText.
    setProperty("notesAreRichText", isHTML);
    if (isHTML) {
        // Rich notes are parsed and written out again as a fragment, the same form
        // rawNotesString() produces. HTML that cannot be parsed leaves the notes null.
        const auto document = HalvardHTML::attributedStringForHTML(storedNotes);
        setProperty("notes", document ? HalvardHTML::htmlFragment(*document) : QString());
    } else {
        // Plain notes become empty rather than null when nothing was stored.
        setProperty("notes", storedNotes.isNull() ? QStringLiteral("") : storedNotes);
    }
}

std::optional<QString> KRDCalendarItemEditorController::rawNotesString() const
{
    if (m_notesAreRichText) {
        const auto document = HalvardHTML::attributedStringForHTML(m_notes);
        // Rich notes can hold markup without any text, such as an empty paragraph. The plain text
        // decides, so these are stored as no notes.
        if (!document || document->toPlainText().isEmpty())
            return std::nullopt;
        return HalvardHTML::htmlFragment(*document);
    }
    // Plain notes are not trimmed: a single space still counts as text and is stored.
    if (m_notes.isEmpty())
        return std::nullopt;
    return m_notes;
}

void KRDCalendarItemEditorController::showTemplatesMenu(QWidget* sender)
{
    if (!sender || m_templateMenu->isEmpty())
        return;
    // popup() returns at once, so the copy must outlive this call; it deletes itself on closing.
    // It shares the actions without owning them, and they stay with m_templateMenu.
    auto* copy = new QMenu(sender);
    copy->setAttribute(Qt::WA_DeleteOnClose);
    copy->addActions(m_templateMenu->actions());
    copy->popup(sender->mapToGlobal(QPoint(0, sender->height())));
}

// ---- location head ----

void KRDCalendarItemEditorController::setLocationTitle(const QString& title)
{
    // Qt treats a null and an empty string as equal, so nullness is compared separately. Going
    // from null to empty therefore counts as a change and is announced.
    if (title != m_locationTitle || title.isNull() != m_locationTitle.isNull()) {
        m_locationTitle = title;
        if (m_locationField)
            m_locationField->setText(title);
        emit locationTitleChanged();
    }
    // The placeholder is visible only in an empty field, so it needs no update while there is a
    // title.
    if (title.isEmpty())
        updateLocationPlaceholder();
}

void KRDCalendarItemEditorController::setLocationDescription(const QString& description)
{
    if (description != m_locationDescription || description.isNull() != m_locationDescription.isNull()) {
        m_locationDescription = description;
        // Rewriting identical text would move the cursor of someone typing in the field.
        if (m_addressField && m_addressField->text() != description)
            m_addressField->setText(description);
        emit locationDescriptionChanged();
    }
    updateLocationPlaceholder();
    updateAddressFieldLayout();
}

void KRDCalendarItemEditorController::updateLocationPlaceholder()
{
    if (!m_locationField)
        return;
    // With an address but no title the hint asks for the missing title; with neither, or with a
    // title, it is the general one.
    const bool titleOnlyMissing = m_locationTitle.isEmpty() && !m_locationDescription.isEmpty();
    m_locationField->setPlaceholderText(
        localizedString(titleOnlyMissing ? QStringLiteral("Location Title") : QStringLiteral("Location")));
}

void KRDCalendarItemEditorController::updateAddressFieldLayout()
{
    if (!m_addressField)
        return;
    // isHidden() reports the field's own setting. isVisible() would also be false while the whole
    // editor is not on screen yet, and the field would then be judged wrongly.
    if (m_locationDescription.isEmpty() && !m_addressField->isHidden()) {
        m_addressField->hide();
        m_calendarTopWithAddress = 10;
    } else if (!m_locationDescription.isEmpty() && m_addressField->isHidden()) {
        m_addressField->show();
        m_calendarTopWithAddress = int(m_locationField->y() - m_addressField->y() + 5);
    }
}

// ---- section stack ----

QList<SubEditorViewController*> KRDCalendarItemEditorController::_permanentSubEditors()
{
    // Builds the list anew on each call, from top to bottom. removeAllSubEditors() compares these
    // pointers with the shown panes, so timeChooserController() and statusPane() must return the
    // same object every time.
    QList<SubEditorViewController*> out;
    if (m_isTemplateItem)
        out.append(m_factory->templateOptionsChooser());
    if (SubEditorViewController* time = timeChooserController())
        out.append(time);
    out.append(statusPane());
    return out;
}

SubEditorViewController* KRDCalendarItemEditorController::subEditorViewControllerForSectionType(const QString& type)
{
    // Types are compared by text: a type read back from the settings is another string object.
    struct Row {
        const QString& type;
        SubEditorKind kind;
    };
    static const Row rows[] = {
        {SubEditorSectionTypeIcon, SubEditorKind::Icon},
        {SubEditorSectionTypeTags, SubEditorKind::Tag},
        {SubEditorSectionTypeAttendees, SubEditorKind::Attendee},
        {SubEditorSectionTypeComments, SubEditorKind::Notes},
        {SubEditorSectionTypeURL, SubEditorKind::URL},
        {SubEditorSectionTypeProjectContext, SubEditorKind::ContextAction},
        {SubEditorSectionTypeActionPriorityPercent, SubEditorKind::PriorityPercent},
        {SubEditorSectionTypeAttachments, SubEditorKind::Attachment},
        {SubEditorSectionTypePhotos, SubEditorKind::Photo},
    };
    for (const Row& row : rows)
        if (row.type == type)
            return m_factory->pane(row.kind);
    // An unknown type yields null, and the show and hide methods then return without touching the
    // stack or the picker.
    KR_LOG_WARN(QStringLiteral("Invalid section type passed to %1").arg(QLatin1String(__func__)));
    return nullptr;
}

std::optional<int> KRDCalendarItemEditorController::indexOfOption(const QString& type) const
{
    for (int i = 0; i < m_options.size(); ++i)
        if (m_options[i].type == type)
            return i;
    return std::nullopt;
}

void KRDCalendarItemEditorController::showSubEditor(const QString& type, bool animated)
{
    // The type must be a known section and also be offered by this editor. An item with photos,
    // loaded into an editor that has no photo section, gets a log line and no pane.
    const std::optional<SubEditorSectionInfo> info = SubEditorSectionInfo::SubEditorInfoForType(type);
    const std::optional<int> index = info ? indexOfOption(info->type) : std::nullopt;
    if (!index) {
        KR_LOG_WARN(QStringLiteral("The editor offers no section \"%1\"; not opened").arg(type));
        return;
    }
    showSubEditorAtIndex(*index, true, animated);
}

void KRDCalendarItemEditorController::showSubEditorAtIndex(int index, bool updateFieldPickerButtonState, bool animated)
{
    // Out-of-range indexes are ignored.
    if (index < 0 || index >= m_options.size())
        return;
    SubEditorViewController* pane = subEditorViewControllerForSectionType(m_options[index].type);
    if (!pane)
        return;
    _addSubEditor(pane, _insertIndexForSubEditorType(m_options[index]), animated);
    // Skipped when the request came from the picker, whose one-argument call passes false because
    // its button has already changed.
    if (updateFieldPickerButtonState)
        m_fieldPicker->setOptionAtIndex(index, true);
}

void KRDCalendarItemEditorController::hideSubEditorAtIndex(int index, bool updateFieldPickerButtonState, bool animated)
{
    if (index < 0 || index >= m_options.size())
        return;
    SubEditorViewController* pane = subEditorViewControllerForSectionType(m_options[index].type);
    if (!pane)
        return;
    _removeSubEditor(pane, animated);
    if (updateFieldPickerButtonState)
        m_fieldPicker->setOptionAtIndex(index, false);
}

int KRDCalendarItemEditorController::_insertIndexForSubEditorType(const SubEditorSectionInfo& info)
{
    // Optional panes go after the permanent panes not pinned to the bottom, in option order.
    int index = 0;
    // Example: time and status are permanent, status is pinned to the bottom, and options 0 and 3
    // are active. Option 2 counts time and option 0 and gets index 2, which puts it between
    // options 0 and 3 and above status.
    for (SubEditorViewController* pane : _permanentSubEditors()) {
        if (pane->pinToPosition() == SubEditorViewController::PinBottom)
            break;
        ++index;
    }
    if (const std::optional<int> option = indexOfOption(info.type)) {
        const QSet<int> active = m_fieldPicker->activeOptions();
        for (int a : active)
            if (a < *option)
                ++index;
    }
    // The picker's active options can outnumber the panes in the stack, which would give an index
    // past the end. The pane then goes last, with a warning.
    if (index <= m_shownPanes.size())
        return index;
    KR_LOG_WARN(QStringLiteral("%1 is having problems trying to figure out where to put subEditor <%2>.  I'll put it at "
                               "the end.")
                    .arg(QLatin1String(__func__), info.type));
    return int(m_shownPanes.size());
}

VQLayerBackedView* KRDCalendarItemEditorController::makeDividerLine()
{
    auto* line = new VQLayerBackedView(m_stackView);
    line->setBackgroundColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
    line->setFixedHeight(1);
    line->setObjectName(QStringLiteral("dividerLine"));
    return line;
}

float KRDCalendarItemEditorController::_animationDurationForSize(float height)
{
    // Taller panes get more time: 50 gives 0.1, 51 to 100 gives 0.2, and anything above gives 0.3.
    if (height <= 50)
        return 0.1f;
    if (height <= 100)
        return 0.2f;
    return 0.3f;
}

void KRDCalendarItemEditorController::cancelPendingRemoval(SubEditorViewController* pane)
{
    // A section reopened while it is still closing: the closing is called off before the add.
    auto it = m_pendingRemovals.find(pane);
    if (it == m_pendingRemovals.end())
        return;
    // Copied out because erasing the entry destroys it.
    PendingRemoval pending = it.value();
    m_pendingRemovals.erase(it);
    if (pending.animation) {
        // Disconnected before the stop, so nothing that listens to the animation reacts to it and
        // finishes the removal.
        pending.animation->disconnect();
        pending.animation->stop();
    }
    if (pending.line) {
        m_stackLayout->removeWidget(pending.line);
        pending.line->deleteLater();
    }
    // Leaves the pane as a finished removal would: out of the layout, without a parent and at full
    // height. A pane of height 120 caught at 40 goes back to 120, which the next opening uses as
    // its target.
    QWidget* view = pane->view();
    m_stackLayout->removeWidget(view);
    view->hide();
    view->setParent(nullptr);
    pane->setHeightConstant(pending.height);
}

void KRDCalendarItemEditorController::_addSubEditor(SubEditorViewController* pane, int index, bool animated)
{
    // Must come before the parent check: a pane that is still closing has its view in the stack
    // and would be taken for an open one.
    cancelPendingRemoval(pane);
    QWidget* view = pane->view();
    // A view with a parent is already in the stack, so showing a section twice is harmless. This
    // lets stored content and remembered preferences both ask for the same section.
    if (view->parentWidget())
        return;
    // Phase 1: the line and the hooks.
    VQLayerBackedView* line = makeDividerLine();
    pane->viewWillBecomeActive();
    // An animated opening is allowed to take the focus. The sections opened while loading an item
    // pass false and leave it where it is.
    pane->setBecomeFirstResponderWhenBecomingActive(animated);

    // Phase 2: both lists and the stack.
    index = qBound(0, index, int(m_shownPanes.size()));
    m_shownPanes.insert(index, pane);
    m_dividerLines.insert(index, line);
    // The line goes in first, directly above its pane: for index 2 the line lands at 4 and the
    // view at 5. Inserting the view also makes it a child of the stack.
    m_stackLayout->insertWidget(2 * index, line);
    m_stackLayout->insertWidget(2 * index + 1, view);
    view->show();

    // Phase 3: open.
    if (!animated) {
        pane->viewBecameActive();
        return;
    }
    // The full height is read before it is set to 0, since it is the height the animation must
    // reach.
    const double c = pane->heightConstant();
    pane->setHeightConstant(0);
    // The pane may be deleted before the animation ends; the guarded pointer is then null and the
    // hook is skipped.
    QPointer<SubEditorViewController> guard(pane);
    pane->animateHeightConstant(c, _animationDurationForSize(float(c)), [guard] {
        if (guard)
            guard->viewBecameActive();
    });
}

void KRDCalendarItemEditorController::_removeSubEditor(SubEditorViewController* pane, bool animated)
{
    // A closing pane has already left the list, so a second removal during the animation does
    // nothing.
    const int i = int(m_shownPanes.indexOf(pane));
    if (i < 0)
        return;
    VQLayerBackedView* line = m_dividerLines[i];
    // Both lists let go at once, before any animation ends.
    m_shownPanes.removeAt(i);
    m_dividerLines.removeAt(i);
    QWidget* view = pane->view();
    // Used at once or when the animation ends. The line is deleted, but the view is only detached,
    // because it belongs to its pane and comes back at the next opening.
    auto takeOut = [this, view, line] {
        m_stackLayout->removeWidget(line);
        line->deleteLater();
        m_stackLayout->removeWidget(view);
        view->hide();
        view->setParent(nullptr);
    };
    if (!animated) {
        takeOut();
        return;
    }
    const double c = pane->heightConstant();
    // Recorded before the animation starts, so that its end handler finds an entry to remove.
    m_pendingRemovals.insert(pane, PendingRemoval{nullptr, line, c});
    QPointer<SubEditorViewController> guard(pane);
    QAbstractAnimation* running =
        pane->animateHeightConstant(0, _animationDurationForSize(float(c)), [this, guard, takeOut, c] {
            if (!guard)
                return;
            m_pendingRemovals.remove(guard);
            takeOut();
            // The next opening starts from the full height.
            guard->setHeightConstant(c);
        });
    // If the animation has already ended, its handler has removed the entry. Without the
    // contains() check, operator[] would create a new one and the pane would look as if it were
    // still closing.
    if (running && m_pendingRemovals.contains(pane))
        m_pendingRemovals[pane].animation = running;
}

void KRDCalendarItemEditorController::_addSectionsRequiredForCurrentInfo()
{
    // Opens a section for each kind of content the item already has, so none of it stays out of
    // sight. For the icon section a colour alone is enough.
    if (!m_icon.isEmpty() || m_itemColor.isValid())
        showSubEditor(SubEditorSectionTypeIcon, false);
    if (!m_tags.isEmpty())
        showSubEditor(SubEditorSectionTypeTags, false);
    if (!m_notes.isEmpty())
        showSubEditor(SubEditorSectionTypeComments, false);
    if (!m_attachments.isEmpty())
        showSubEditor(SubEditorSectionTypeAttachments, false);
    if (!m_photos.isEmpty())
        showSubEditor(SubEditorSectionTypePhotos, false);
}

void KRDCalendarItemEditorController::_addSectionsFromUserPreferences()
{
    const QString key = expandedSubEditorPreferenceKey();
    // An empty key, as in the base class, means that no sections are remembered.
    if (key.isEmpty())
        return;
    for (const QString& type : KRDEditorFieldPicker::SubEditorsToAutomaticallyOpenForKey(key)) {
        const std::optional<int> index = indexOfOption(type);
        if (!index) {
            KR_LOG_WARN(QStringLiteral("Skipping the remembered section \"%1\", which this editor does not offer").arg(type));
            continue;
        }
        // A concrete editor can refuse an option by overriding this method; a remembered section
        // does not get round that.
        if (enableSubEditorOptionAtIndex(*index))
            showSubEditorAtIndex(*index, true, false);
    }
}

void KRDCalendarItemEditorController::removeAllSubEditors()
{
    const QList<SubEditorViewController*> permanent = _permanentSubEditors();
    // Loops over a copy, because _removeSubEditor() takes entries out of m_shownPanes.
    for (SubEditorViewController* pane : QList<SubEditorViewController*>(m_shownPanes))
        if (!permanent.contains(pane))
            _removeSubEditor(pane, false);
    // The panes were removed without telling the picker, so its buttons are cleared together here.
    m_fieldPicker->resetSelectedOptions();
}

SubEditorViewController* KRDCalendarItemEditorController::subEditorAtPoint(const QPointF& point) const
{
    if (m_dividerLines.size() < 2)
        return nullptr;
    // The point is in the stack view's coordinates. With lines at y 0 and 81 in a stack 200 high,
    // y 50 falls in the first pane and y 120 in the last.
    for (int i = 1; i < m_dividerLines.size(); ++i) {
        const QRect above = m_dividerLines[i - 1]->geometry();
        const QRect line = m_dividerLines[i]->geometry();
        // The stack grows downwards: pane i - 1 lies between line i - 1 and line i.
        const QRectF r(line.x(), above.y(), line.width(), line.y() - above.y());
        if (r.contains(point))
            return m_shownPanes[i - 1];
    }
    // The bottom line is not in the list, so the last pane's area is measured down to the end of
    // the stack.
    const QRect last = m_dividerLines.last()->geometry();
    if (QRectF(last.x(), last.y(), last.width(), m_stackView->height() - last.y()).contains(point))
        return m_shownPanes.last();
    return nullptr;
}

QImage KRDCalendarItemEditorController::imageForSubEditorOptionAtIndex(int index)
{
    // Registers the compiled-in images once, on the first call. Qt needs this when the resources
    // come from a static library, where they are not registered by themselves.
    static const bool resources = [] {
        Q_INIT_RESOURCE(editors);
        return true;
    }();
    Q_UNUSED(resources)
    const SubEditorSectionInfo info = m_options.value(index);
    QImage image(QStringLiteral(":/editors/%1.png").arg(info.iconName));
    // The images are symbolic: drawn in the text colour of the editor's palette.
    if (!image.isNull())
        return HalvardExtensions::imageTintedWithColor(image, view()->palette().color(QPalette::WindowText));
    // An index out of range gives a default entry with an empty type, so the caller gets a null
    // image and no letter is drawn.
    if (info.type.isEmpty())
        return image;
    // Without the section's image the button shows the type's first letter.
    image = QImage(QSize(20, 20), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, info.type.left(1));
    return image;
}

QString KRDCalendarItemEditorController::toolTipForSubEditorOptionAtIndex(int index)
{
    return m_options.value(index).toolTip;
}

QString KRDCalendarItemEditorController::identifierForSubEditorOptionAtIndex(int index)
{
    // The picker knows a section by its type, not its position, so remembered sections can be
    // looked up again with indexOfOption() even if the options change order.
    return m_options.value(index).type;
}
