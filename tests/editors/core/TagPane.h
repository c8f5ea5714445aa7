#pragma once
// A tag pane as the field widgets make one: a selected-tags property and the available tags.
#include "editors/core/SubEditorViewController.h"

#include <QVariantList>

class CoreTagPane : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(QVariantList selectedTags MEMBER m_selected NOTIFY selectedTagsChanged)
public:
    CoreTagPane() : SubEditorViewController(44) {}
    Q_INVOKABLE void setAvailableTags(const QVariantList& tags) { available = tags; }
    QVariantList available;
    QVariantList m_selected;

signals:
    void selectedTagsChanged();
};
