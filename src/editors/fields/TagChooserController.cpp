/*
 * Lets the user pick tags by typing, by menu or by removing tokens, and announces each change of
 * the selection. It works on two lists of tag dictionaries: the available ones, kept sorted by
 * title, and the selected ones, shown as token buttons. Typed text is matched to an available tag
 * or becomes a bare title, which shouldAddObjects then saves as a new tag in the store; a menu
 * choice is appended directly. Both paths, and removal, end in setSelectedTags, which rebuilds the
 * tokens and emits the signal. The available tags should be set before text is committed, because
 * matching looks only there.
 */
#include "editors/fields/TagChooserController.h"
#include "platform/StaticInit.h"

#include "editors/fields/EditorAlerts.h"

#include "common/logging/KRLog.h"
#include "model/KRModelStore.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/CorvaneID.h"

#include <QAction>
#include <QCompleter>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStringListModel>
#include <QToolButton>

#include <algorithm>

using platform::strings::localizedString;

namespace {

using namespace TagDictionaryKeys;

// Case and diacritics folded, for "begins with" comparisons.
QString folded(const QString& text)
{
    // Decomposing splits an accented letter into its base letter and a combining mark, and the
    // loop drops the mark: "É" becomes "E" plus an accent, then "E", then "e".
    QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out.toCaseFolded();
}

// An empty prefix matches every title, so callers that want no match for empty text must test for
// it themselves.
bool beginsWith(const QString& title, const QString& prefix) { return folded(title).startsWith(folded(prefix)); }

// Without the key this yields a default ID, which could equal another missing one; callers
// therefore check for kObjectIDKey first.
objectstore::ObjectID objectIDOf(const QVariantMap& tag) { return tag.value(kObjectIDKey).value<objectstore::ObjectID>(); }

} // namespace

TagChooserController::TagChooserController(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(localizedString(QStringLiteral("Tags")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The tokens have a layout of their own, so rebuildTokens can empty it without touching the
    // field and the button.
    m_tokenLayout = new QHBoxLayout;
    m_tokenLayout->setSpacing(4);
    layout->addLayout(m_tokenLayout);

    m_tagField = new QLineEdit(this);
    m_tagField->setAccessibleName(localizedString(QStringLiteral("Add Tag")));
    // The filter sees comma and backspace before the line edit does.
    m_tagField->installEventFilter(this);
    m_completionModel = new QStringListModel(this);
    auto* completer = new QCompleter(m_completionModel, this);
    // The model already holds only matching titles. The completer's own filter does not ignore
    // accents and would drop "Émile" for a typed "em".
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_tagField->setCompleter(completer);
    // textEdited fires for the user's edits only, so clearing the field in code does not come back
    // here.
    connect(m_tagField, &QLineEdit::textEdited, this, &TagChooserController::refreshCompletions);
    connect(m_tagField, &QLineEdit::returnPressed, this, [this] { commitTypedText(m_tagField->text()); });
    layout->addWidget(m_tagField, 1);

    m_menuButton = new QToolButton(this);
    m_menuButton->setText(QStringLiteral("▾"));
    m_menuButton->setAccessibleName(localizedString(QStringLiteral("Choose Tag")));
    connect(m_menuButton, &QToolButton::clicked, this, &TagChooserController::showTagMenu);
    layout->addWidget(m_menuButton);

    m_presentError = EditorAlerts::showError;
}

// Looked up at each use, so a store set later takes effect; the result can be null and
// shouldAddObjects checks it.
KRModelStore* TagChooserController::store() const { return m_store ? m_store : KRModelStore::defaultCalendarStore(); }

QVariantMap TagChooserController::DictionaryForTag(const KRTag::Ptr& tag)
{
    QVariantMap d;
    if (!tag)
        return d;
    d.insert(kObjectIDKey, QVariant::fromValue(tag->objectID()));
    // The key is left out when the tag has no such ID, so readers must not count on it.
    if (CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(tag))
        d.insert(kCorvaneIDKey, id->stringValue());
    d.insert(kTitleAndIconKey, tag->titleWithIcon());
    d.insert(kTitleKey, tag->title());
    d.insert(kColorKey, tag->color());
    d.insert(kIconKey, tag->icon());
    return d;
}

void TagChooserController::setAvailableTags(const std::vector<KRTag::Ptr>& tags)
{
    m_availableTags.clear();
    for (const auto& tag : tags)
        if (tag)
            m_availableTags << DictionaryForTag(tag);
    // Stable, so titles that differ only in case keep the order they came in.
    // insertAvailableSorted searches with the same comparison; the two must stay alike.
    std::stable_sort(m_availableTags.begin(), m_availableTags.end(), [](const QVariant& a, const QVariant& b) {
        return QString::compare(a.toMap().value(kTitleKey).toString(), b.toMap().value(kTitleKey).toString(), Qt::CaseInsensitive) < 0;
    });
}

qsizetype TagChooserController::indexOfTagInAvailableTags(const QVariantMap& tag) const
{
    if (!tag.contains(kObjectIDKey))
        return -1;
    const auto id = objectIDOf(tag);
    for (qsizetype i = 0; i < m_availableTags.size(); ++i)
        if (objectIDOf(m_availableTags.at(i).toMap()) == id)
            return i;
    return -1;
}

bool TagChooserController::containsTag(const QVariantList& list, const QVariantMap& tag) const
{
    if (!tag.contains(kObjectIDKey))
        return false;
    const auto id = objectIDOf(tag);
    return std::any_of(list.cbegin(), list.cend(), [&](const QVariant& v) {
        const QVariantMap m = v.toMap();
        // An entry without an object ID, such as a bare title, never counts as the same tag.
        return m.contains(kObjectIDKey) && objectIDOf(m) == id;
    });
}

void TagChooserController::setSelectedTags(const QVariantList& tags)
{
    // Stops a listener that sets the same list again from causing an endless round of signals.
    // Duplicates and unknown tags are not filtered here; that is up to the callers.
    if (tags == m_selectedTags)
        return;
    m_selectedTags = tags;
    // Comes after the assignment, because the tokens are made from m_selectedTags, and before the
    // signal, so listeners find the widget up to date.
    rebuildTokens();
    emit selectedTagsChanged(m_selectedTags);
}

// ---- Token field ----

QStringList TagChooserController::completionsForSubstring(const QString& substring) const
{
    QStringList titles;
    for (const QVariant& v : m_availableTags) {
        const QString title = v.toMap().value(kTitleKey).toString();
        if (beginsWith(title, substring))
            titles << title;
    }
    return titles;
}

QVariant TagChooserController::representedObjectForEditingString(const QString& text) const
{
    // The first match in title order wins: with "Work" and "World" offered, "wo" gives "Work".
    for (const QVariant& v : m_availableTags)
        if (beginsWith(v.toMap().value(kTitleKey).toString(), text))
            return v;
    // The missing object ID is what tells shouldAddObjects that this is a new name.
    return QVariantMap{{kTitleKey, text}};
}

QString TagChooserController::displayStringForRepresentedObject(const QVariant& object)
{
    if (object.typeId() == QMetaType::QVariantMap)
        return object.toMap().value(kTitleKey).toString();
    return object.toString();
}

QVariantList TagChooserController::shouldAddObjects(const QVariantList& objects, qsizetype index)
{
    Q_UNUSED(index)
    QVariantList accepted;
    // Returns what was accepted and leaves the selection to the caller. Bare titles are not
    // compared with the available ones here, so typed text has to go through
    // representedObjectForEditingString first, or a second tag of the same title is created.
    for (const QVariant& object : objects) {
        QVariantMap tag = object.toMap();
        if (tag.contains(kObjectIDKey)) {
            // Known tags: only those offered, and only once among the tokens.
            if (indexOfTagInAvailableTags(tag) < 0 || containsTag(m_selectedTags, tag) || containsTag(accepted, tag))
                continue;
            accepted << tag;
            continue;
        }
        // A typed name: made into a black tag and saved at once.
        const QString title = tag.value(kTitleKey).toString().trimmed();
        KRModelStore* s = store();
        if (title.isEmpty() || !s)
            continue;
        auto created = s->insertNewObjectOfType<KRTag>();
        created->setTitle(title);
        created->setColor(QColor(Qt::black));
        const objectstore::Error error = s->saveChanges();
        if (error.isError()) {
            // Not kept pending: a later save of the store would write it unasked.
            if (created->isInserted() && !created->isDeleted())
                s->deleteObject(created);
            const QString message = localizedString(QStringLiteral("The tag could not be saved."));
            KR_LOG_ERROR(QStringLiteral("TagChooserController: %1 %2").arg(message, error.message));
            emit tagCreationFailed(error.message);
            if (m_presentError)
                m_presentError(message + QLatin1Char(' ') + error.message);
            // A failed name is skipped and the remaining objects are still handled.
            continue;
        }
        // Reached only after a successful save, so a failed name enters neither list.
        tag.insert(kObjectIDKey, QVariant::fromValue(created->objectID()));
        if (CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(created))
            tag.insert(kCorvaneIDKey, id->stringValue());
        // Makes the new tag known at once, so typing its name again finds it instead of creating
        // another.
        insertAvailableSorted(tag);
        accepted << tag;
    }
    return accepted;
}

void TagChooserController::insertAvailableSorted(const QVariantMap& tag)
{
    const QString title = tag.value(kTitleKey).toString();
    // Needs the list sorted by title. With "Home" and "Work" present, "Lunch" goes in at position
    // 1; a title equal but for case goes before the existing one.
    const auto at = std::lower_bound(m_availableTags.begin(), m_availableTags.end(), title, [](const QVariant& v, const QString& t) {
        return QString::compare(v.toMap().value(kTitleKey).toString(), t, Qt::CaseInsensitive) < 0;
    });
    m_availableTags.insert(at, tag);
}

void TagChooserController::commitTypedText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    const QVariantList accepted = shouldAddObjects({representedObjectForEditingString(trimmed)}, m_selectedTags.size());
    // Cleared even when nothing was accepted, for example when the tag is already selected.
    m_tagField->clear();
    if (!accepted.isEmpty())
        setSelectedTags(m_selectedTags + accepted);
}

void TagChooserController::refreshCompletions(const QString& text)
{
    // Empty text must give an empty list, since an empty prefix would offer every title.
    m_completionModel->setStringList(text.isEmpty() ? QStringList() : completionsForSubstring(text));
}

bool TagChooserController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tagField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Comma) {
            commitTypedText(m_tagField->text());
            // The key press is consumed, so the comma ends the name and does not appear in the
            // field.
            return true;
        }
        // Backspace removes the last token only when there is no text left to delete; otherwise
        // the line edit handles it.
        if (key->key() == Qt::Key_Backspace && m_tagField->text().isEmpty() && !m_selectedTags.isEmpty()) {
            setSelectedTags(m_selectedTags.mid(0, m_selectedTags.size() - 1));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TagChooserController::rebuildTokens()
{
    while (QLayoutItem* item = m_tokenLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < m_selectedTags.size(); ++i) {
        auto* token = new QToolButton(this);
        const QString title = displayStringForRepresentedObject(m_selectedTags.at(i));
        token->setText(title + QStringLiteral(" ×"));
        token->setAccessibleName(localizedString(QStringLiteral("Remove Tag %1")).arg(title));
        connect(token, &QToolButton::clicked, this, [this, i] {
            // Changes a copy, because setSelectedTags compares with m_selectedTags and would see
            // no difference if that were edited in place.
            QVariantList tags = m_selectedTags;
            if (i < tags.size())
                tags.removeAt(i);
            setSelectedTags(tags);
        });
        m_tokenLayout->addWidget(token);
    }
}

// ---- Tag menu ----

QMenu* TagChooserController::buildTagMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const QVariant& v : m_availableTags) {
        const QVariantMap tag = v.toMap();
        // This keeps a tag from being selected twice, as tagSelectedFromMenu appends without
        // checking.
        if (containsTag(m_selectedTags, tag))
            continue;
        // Tags created from typed text have no kTitleAndIconKey, so their plain title is shown.
        const QString title = tag.contains(kTitleAndIconKey) ? tag.value(kTitleAndIconKey).toString() : tag.value(kTitleKey).toString();
        QAction* item = menu->addAction(title);
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, item] { tagSelectedFromMenu(item); });
    }
    // Also reached when all available tags are already selected. The entry is disabled, so it
    // cannot trigger a choice.
    if (menu->actions().isEmpty())
        menu->addAction(localizedString(QStringLiteral("None")))->setEnabled(false);
    return menu;
}

void TagChooserController::showTagMenu()
{
    m_menuButton->setChecked(false);
    m_menuButton->setFocus();
    QMenu* menu = buildTagMenu(this);
    // A new menu is built for each click, and without this the closed ones would pile up as
    // children of this widget.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
}

void TagChooserController::tagSelectedFromMenu(QAction* item)
{
    // An item without a tag dictionary changes nothing, but the focus still returns to the field.
    if (item && item->data().typeId() == QMetaType::QVariantMap)
        setSelectedTags(m_selectedTags + QVariantList{item->data()});
    m_tagField->setFocus();
}

void TagChooserController::viewBecameActive()
{
    if (m_becomeFirstResponder)
        m_tagField->setFocus();
}

namespace TagDictionaryKeys {
// Decides identity: dictionaries are compared by this key alone, and one without it is a typed
// name not yet saved.
const QString kObjectIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("objectID");
const QString kCorvaneIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("corvaneID");
const QString kTitleAndIconKey KR_CONSTANT_LEVEL(0) = QStringLiteral("titleAndIconString");
const QString kTitleKey KR_CONSTANT_LEVEL(0) = QStringLiteral("title");
const QString kColorKey KR_CONSTANT_LEVEL(0) = QStringLiteral("color");
const QString kIconKey KR_CONSTANT_LEVEL(0) = QStringLiteral("icon");
} // namespace TagDictionaryKeys
