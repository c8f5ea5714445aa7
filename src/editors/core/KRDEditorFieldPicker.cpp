/*
 * Shows a strip of toggle buttons, one for each optional editor section its delegate offers.
 * Buttons are found through the widget's direct children and matched to options by tag, which is
 * the option index plus kFirstTag, so no separate list has to be kept in step. A click tells the
 * delegate to show or hide the section and then updates the remembered identifiers in the shared
 * defaults. Changes made from code bypass that path and leave the remembered list untouched.
 */
#include "editors/core/KRDEditorFieldPicker.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"

KRDEditorButton::KRDEditorButton(QWidget* parent) : MiniTabBarButtonCell(parent)
{
    // A checkable button flips its state before clicked is emitted, so optionClicked already reads
    // the new one.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
}

void KRDEditorButton::setExactFrame(const QRectF& frame)
{
    // The fractional frame is kept because the widget geometry holds whole pixels only.
    m_exactFrame = frame;
    setGeometry(frame.toRect());
}

KRDEditorFieldPicker::KRDEditorFieldPicker(QWidget* parent) : QWidget(parent) {}

QList<KRDEditorButton*> KRDEditorFieldPicker::buttons() const
{
    return findChildren<KRDEditorButton*>(Qt::FindDirectChildrenOnly);
}

KRDEditorButton* KRDEditorFieldPicker::buttonAtIndex(int index) const
{
    for (KRDEditorButton* b : buttons())
        if (b->tag() == index + kFirstTag)
            return b;
    return nullptr;
}

// Rebuilds the strip from the delegate. The new buttons start unchecked, so a caller that wants
// the earlier selection must set it again.
void KRDEditorFieldPicker::reloadAllOptions()
{
    const int n = m_delegate ? m_delegate->numberOfSubEditorOptions() : 0;
    if (n >= 8)
        KR_LOG_WARN(QStringLiteral("There are more than 7 field options in KRDEditorFieldPicker.  Our current layout "
                                   "isn't optimized for this."));
    qDeleteAll(buttons());
    // Comes after the deletion, so that having no options or no delegate empties the strip, and
    // before the division by n.
    if (n <= 0)
        return;
    // Single precision, as the strip was laid out: 3 points at both ends, 10 between buttons.
    const float w = (float(width()) - float(10 * n - 4)) / float(n);
    // With a width of 300 and 4 options, w is (300 - 36) / 4 = 66. The buttons start at 3, 79, 155
    // and 231, and the last ends at 297, 3 short of the edge.
    const float y = (float(height()) - float(kButtonHeight)) / 2.f;
    float x = 3.f;
    for (int i = 0; i < n; ++i) {
        auto* b = new KRDEditorButton(this);
        b->setExactFrame(QRectF(x, y, w, kButtonHeight));
        // Needed before fillButton, which works out the option index from the tag.
        b->setTag(i + kFirstTag);
        connect(b, &QAbstractButton::clicked, this, [this, b] { optionClicked(b); });
        fillButton(b);
        // Children added to a parent that is already visible stay hidden until shown.
        b->show();
        x = x + w + 10.f;
    }
}

void KRDEditorFieldPicker::refreshInfoOnExistingOptions()
{
    for (KRDEditorButton* b : buttons())
        fillButton(b);
}

void KRDEditorFieldPicker::fillButton(KRDEditorButton* button)
{
    if (!m_delegate)
        return;
    const int i = button->tag() - kFirstTag;
    button->setImage(m_delegate->imageForSubEditorOptionAtIndex(i));
    const QString tip = m_delegate->toolTipForSubEditorOptionAtIndex(i);
    button->setToolTip(tip);
    button->setAccessibleName(tip.isEmpty() ? m_delegate->identifierForSubEditorOptionAtIndex(i) : tip);
    button->setEnabled(m_delegate->enableSubEditorOptionAtIndex(i));
    // An option that became unavailable is switched off, but stays remembered for editors
    // where it is allowed.
    if (!button->isEnabled() && button->isChecked()) {
        // setChecked does not emit clicked, so optionClicked does not run and the stored list
        // keeps the identifier. For the same reason the delegate has to be told directly.
        button->setChecked(false);
        m_delegate->hideSubEditorAtIndex(i);
    }
}

QSet<int> KRDEditorFieldPicker::activeOptions() const
{
    QSet<int> out;
    for (KRDEditorButton* b : buttons())
        if (b->isChecked())
            out.insert(b->tag() - kFirstTag);
    return out;
}

// Sets the button only: neither the delegate nor the stored list hears of it, so the caller must
// show or hide the section itself. An index without a button is ignored.
void KRDEditorFieldPicker::setOptionAtIndex(int index, bool on)
{
    if (KRDEditorButton* b = buttonAtIndex(index))
        b->setChecked(on);
}

void KRDEditorFieldPicker::resetSelectedOptions()
{
    for (KRDEditorButton* b : buttons())
        b->setChecked(false);
}

// Returns identifiers rather than indexes, in stored order, which is the order in which
// optionClicked appended them.
QStringList KRDEditorFieldPicker::SubEditorsToAutomaticallyOpenForKey(const QString& key)
{
    QStringList out;
    for (const QVariant& v : KRDefaultKeys::sharedGroupDefaults().arrayForKey(key))
        if (v.typeId() == QMetaType::QString)
            out.append(v.toString());
        else
            KR_LOG_WARN(QStringLiteral("Skipping a remembered editor section that is not a text under %1").arg(key));
    return out;
}

void KRDEditorFieldPicker::optionClicked(QObject* sender)
{
    auto* button = qobject_cast<KRDEditorButton*>(sender);
    if (!button) {
        KR_LOG_WARN(QStringLiteral("Unexpected sender for %1 <%2>")
                        .arg(QLatin1String(__func__), sender ? QLatin1String(sender->metaObject()->className())
                                                             : QLatin1String("nil")));
        return;
    }
    const int i = button->tag() - kFirstTag;
    const bool on = button->isChecked();
    if (m_delegate) {
        if (on)
            m_delegate->showSubEditorAtIndex(i);
        else
            m_delegate->hideSubEditorAtIndex(i);
    }
    if (m_preferenceKey.isEmpty() || !m_delegate)
        return;
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // The whole list is read, changed and written back, so identifiers of options not offered here
    // survive.
    QVariantList stored = settings.arrayForKey(m_preferenceKey);
    const QString identifier = m_delegate->identifierForSubEditorOptionAtIndex(i);
    if (on) {
        if (!stored.contains(QVariant(identifier)))
            stored.append(identifier);
    } else {
        // Removing one match is enough, as the check above keeps an identifier from being appended
        // twice.
        stored.removeOne(QVariant(identifier));
    }
    settings.setObject(stored, m_preferenceKey);
}
