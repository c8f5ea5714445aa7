/*
 * Drives the sheet that makes a new tag or edits an existing one. A tag handed in before the first
 * show fills the controls once and is then let go; only its ID stays, from which save fetches the
 * tag again or inserts a new one. The chosen colour lives in m_itemColor, which the well and both
 * colour buttons change through setItemColor. The tag is not written until save.
 */
#include "preferences/KRDEditTagController.h"

#include "model/KRTag.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

KRDEditTagController::KRDEditTagController(QWidget* parent)
    : QDialog(parent), m_title(new QLineEdit(this)), m_color(new KRColorWell(this)), m_icon(new KRIconButton(this)),
      m_add(new QPushButton(tr("Add Colour"), this)), m_remove(new QPushButton(tr("Remove Colour"), this)),
      m_noColor(new QLabel(tr("No colour"), this))
{
    setObjectName(QStringLiteral("KRDEditTagController"));
    setWindowTitle(tr("Tag"));
    m_title->setAccessibleName(tr("Title"));
    m_add->setAccessibleName(tr("Add Colour"));
    m_remove->setAccessibleName(tr("Remove Colour"));
    auto* colorRow = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(m_color), static_cast<QWidget*>(m_noColor), static_cast<QWidget*>(m_add),
                       static_cast<QWidget*>(m_remove)})
        colorRow->addWidget(w);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    auto* form = new QFormLayout;
    form->addRow(tr("Title:"), m_title);
    form->addRow(tr("Colour:"), colorRow);
    form->addRow(tr("Icon:"), m_icon);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // A colour equal to the one already held stops here, so showing m_itemColor in the well cannot
    // start another round of setItemColor.
    connect(m_color, &KRColorWell::colorChanged, this, [this](const QColor& c) {
        if (c != m_itemColor)
            setItemColor(c);
    });
    connect(m_add, &QPushButton::clicked, this, &KRDEditTagController::addColor);
    connect(m_remove, &QPushButton::clicked, this, &KRDEditTagController::removeColor);
    connect(buttons, &QDialogButtonBox::accepted, this, &KRDEditTagController::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &KRDEditTagController::cancel);
    showHideColorItems();
}

void KRDEditTagController::setupEditorForTag(const std::shared_ptr<KRTag>& tag)
{
    // The object is kept only for windowDidLoad. A null tag leaves the ID null as well, which
    // makes save insert a new one.
    m_temporaryTag = tag;
    m_tagID = tag ? CorvaneID::CorvaneIDFromObject(tag) : nullptr;
}

void KRDEditTagController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    windowDidLoad();
}

void KRDEditTagController::windowDidLoad()
{
    if (m_loaded)
        return;
    // Stays set, so showing the sheet again does not overwrite what the user has typed.
    m_loaded = true;
    m_title->setPlaceholderText(tr("enter a tag title"));
    if (m_temporaryTag) {
        m_title->setText(m_temporaryTag->storedTitle());
        setItemColor(m_temporaryTag->color());
        m_icon->setText(m_temporaryTag->icon());
    }
    m_temporaryTag.reset();
}

void KRDEditTagController::setItemColor(const QColor& color)
{
    // An alpha of 0.005 is not above the 0.01 limit and becomes an invalid QColor; 0.5 is kept as
    // given.
    m_itemColor = color.isValid() && color.alphaF() > kNoColorAlpha ? color : QColor();
    showHideColorItems();
}

void KRDEditTagController::showHideColorItems()
{
    KRColorItems{m_color, m_add, m_remove, m_noColor}.show(m_itemColor, true);
}

void KRDEditTagController::addColor()
{
    // A random colour is put in only when there is none, so an existing choice survives.
    if (!m_itemColor.isValid())
        setItemColor(EditSheets::randomOpaqueColor());
    m_color->click();
}

void KRDEditTagController::save()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    const auto tag = EditSheets::fetchOrInsert<KRTag>(store, m_tagID, tr("tag"));
    if (!tag)
        return;
    // Compared with storedTitle, the same text that filled the field, so an untouched title is not
    // written.
    if (tag->storedTitle() != m_title->text())
        tag->setTitle(m_title->text());
    // Written every time: no colour is the clear colour, no icon the empty text.
    tag->setColor(m_itemColor.isValid() ? m_itemColor : QColor(Qt::transparent));
    tag->setIcon(m_icon->text());
    // Kept for cancel, which must know whether the store still holds these changes. A later save
    // that succeeds clears it again.
    m_saveFailed = !EditSheets::saveOrReport(store, tr("tag"));
    if (m_saveFailed)
        return;
    m_tagID = CorvaneID::CorvaneIDFromObject(tag);
    done(EditSheets::kSaved);
}

void KRDEditTagController::cancel()
{
    EditSheets::dropUnsavedChanges(m_saveFailed);
    done(EditSheets::kClosed);
}
