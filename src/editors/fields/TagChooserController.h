#pragma once
// The "Tags" pane of the event and task editors: the item's tags as tokens, completion from the
// store's tags, a new tag made from a name that no tag begins with, and a menu of the tags not yet
// chosen. It also defines the tag dictionary, the form in which the editors hold an item's tags:
// "objectID" (the tag's objectstore::ObjectID), "corvaneID" (its CorvaneID text), "titleAndIconString",
// "title", "color" (QColor) and "icon" (empty when none). A typed name not yet made into a tag holds
// only "title". Two dictionaries are the same tag when their "objectID" values are equal.
//
// - Typed text becomes the first available tag whose title begins with it (case and diacritics
//   ignored, in title order), else a new tag: a black tag of that title inserted into the store and
//   saved at once (cancelling the editor later does not remove it).
// - A tag already among the tokens is not added again. A new tag whose save fails is not added;
//   the error is reported (tagCreationFailed, and the error presenter) and the tag is not left pending.
//
// Hosting: the editor core makes one pane per editor, calls setAvailableTags() once with every tag
// of the default store and binds its own `tags` to selectedTags (selectedTagsChanged / setSelectedTags).
//
// Thread rules: main thread; tags are made in the main thread's store.
#include "model/KRTag.h"

#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <vector>

// The keys of a tag dictionary.
namespace TagDictionaryKeys {
extern const QString kObjectIDKey;
extern const QString kCorvaneIDKey;
extern const QString kTitleAndIconKey;
extern const QString kTitleKey;
extern const QString kColorKey;
extern const QString kIconKey;
} // namespace TagDictionaryKeys

class KRModelStore;
class QAction;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QStringListModel;
class QToolButton;

class TagChooserController : public QWidget {
    Q_OBJECT
public:
    using ErrorPresenter = std::function<void(const QString& message)>;

    explicit TagChooserController(QWidget* parent = nullptr);

    // The store new tags go into; the default store unless set.
    void setStore(KRModelStore* store) { m_store = store; }
    void setErrorPresenter(ErrorPresenter presenter) { m_presentError = std::move(presenter); }

    static QVariantMap DictionaryForTag(const KRTag::Ptr& tag);

    void setAvailableTags(const std::vector<KRTag::Ptr>& tags);
    QVariantList availableTags() const { return m_availableTags; }
    // Position of the first available tag with an equal "objectID"; -1 when none.
    qsizetype indexOfTagInAvailableTags(const QVariantMap& tag) const;

    QVariantList selectedTags() const { return m_selectedTags; }
    void setSelectedTags(const QVariantList& tags);

    // ---- Token field ----
    QStringList completionsForSubstring(const QString& substring) const;
    QVariant representedObjectForEditingString(const QString& text) const;
    static QString displayStringForRepresentedObject(const QVariant& object);
    // The objects that may become tokens, in order (new names made into saved tags).
    QVariantList shouldAddObjects(const QVariantList& objects, qsizetype index);
    // Ends the typed token: what representedObjectForEditingString() gives, when accepted, is
    // appended to the selected tags.
    void commitTypedText(const QString& text);

    // ---- Tag menu ----
    // A new menu of the available tags that are not tokens ("None", disabled, when there is none).
    QMenu* buildTagMenu(QWidget* parent);
    void showTagMenu();
    void tagSelectedFromMenu(QAction* item);

    void setBecomeFirstResponderWhenBecomingActive(bool on) { m_becomeFirstResponder = on; }
    void viewBecameActive();

    QLineEdit* tagField() const { return m_tagField; }
    QToolButton* tagMenuButton() const { return m_menuButton; }

signals:
    void selectedTagsChanged(const QVariantList& tags);
    void tagCreationFailed(const QString& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KRModelStore* store() const;
    bool containsTag(const QVariantList& list, const QVariantMap& tag) const;
    void insertAvailableSorted(const QVariantMap& tag);
    void rebuildTokens();
    void refreshCompletions(const QString& text);

    KRModelStore* m_store = nullptr;
    ErrorPresenter m_presentError;
    QVariantList m_availableTags; // title order, case ignored
    QVariantList m_selectedTags;
    bool m_becomeFirstResponder = false;

    QHBoxLayout* m_tokenLayout = nullptr;
    QLineEdit* m_tagField = nullptr;
    QStringListModel* m_completionModel = nullptr;
    QToolButton* m_menuButton = nullptr;
};
