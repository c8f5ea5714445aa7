/*
 * Turns a set of status flags and an action code into one composed image of small icons, shown
 * through a child label. The icon images come from a table that is loaded once and shared by the
 * views. The setters only store their values, so layout() has to run after a change; a resize runs
 * it too. iconCount() and layout() test the same states separately, so a new state has to be added
 * to both.
 */
#include "common/widgets/EventIconView.h"

#include "common/codes/TaskCodes.h"

#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QtDebug>

#include <cmath>

// The macro must not be expanded inside a namespace; registering explicitly is needed when the
// resources are linked in from a static library.
static void initWidgetResources() { Q_INIT_RESOURCE(widgets); }

// The order is shared by position with stateIcons and with the states array in layout(), so all
// three must change together.
const std::array<const char*, 9>& EventIconTable::stateIconNames()
{
    static const std::array<const char*, 9> names = {
        "star_hollow_small", "alarm_icon", "note_icon",        "recurrence_icon", "recurrence_exception_icon",
        "meeting_icon",      "tree_icon",  "tree_parent_icon", "location_icon"};
    return names;
}

EventIconTable EventIconTable::load(const std::function<QImage(const QString&)>& loader)
{
    EventIconTable t;
    for (size_t i = 0; i < t.stateIcons.size(); ++i)
        t.stateIcons[i] = loader(QString::fromLatin1(stateIconNames()[i]));
    // Codes index the array directly, so Reference has to stay below kCount.
    for (int code = KRTaskAction::NextAction; code <= KRTaskAction::Reference; ++code) {
        const QString name = KRTaskAction::iconName(code);
        QImage img = loader(name);
        if (img.isNull())
            qWarning().noquote() << QStringLiteral("Image missing: %1").arg(name);
        t.actionIcons[size_t(code)] = img;
    }
    return t;
}

const EventIconTable& EventIconTable::shared()
{
    // A static local is initialised once, even with concurrent first calls. The resources are
    // registered before the loader reads them.
    static const EventIconTable table = [] {
        initWidgetResources();
        // Read as PNG outright: guessing the format from the contents loads every image plug-in.
        return load([](const QString& name) {
            QImageReader reader(QStringLiteral(":/widgets/icons/%1.png").arg(name), QByteArrayLiteral("png"));
            reader.setAutoDetectImageFormat(false);
            return reader.read();
        });
    }();
    return table;
}

EventIconView::EventIconView(QWidget* parent) : VQLayerBackedView(parent) { commonSetUp(); }

EventIconView::EventIconView(const QRect& frame, QWidget* parent) : VQLayerBackedView(frame, true, parent)
{
    commonSetUp();
}

void EventIconView::commonSetUp()
{
    setOpaque(false);
    setBackgroundColor(Qt::transparent);
    m_imageView = new QLabel(this);
    m_imageView->setGeometry(rect());
    m_imageView->setScaledContents(false);
    m_imageView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Loads the table with the first view instead of during its first layout.
    EventIconTable::shared();
}

// Turning one recurrence flag off leaves the other alone: both may be off, but the setters never
// leave both on.
void EventIconView::setHasRecurrence(bool on)
{
    m_hasRecurrence = on;
    if (on)
        m_hasBrokenRecurrence = false;
}

void EventIconView::setHasBrokenRecurrence(bool on)
{
    m_hasBrokenRecurrence = on;
    if (on)
        m_hasRecurrence = false;
}

int EventIconView::iconCount() const
{
    int n = 0;
    for (bool on : {m_isFlagged, m_hasAlarm, m_hasNote, m_hasRecurrence, m_hasBrokenRecurrence, m_isMeeting,
                    m_isInTree, m_isParent, m_hasLocation})
        n += on ? 1 : 0;
    // A code outside this range, such as the initial 0, adds no icon.
    if (m_taskAction >= KRTaskAction::NextAction && m_taskAction <= KRTaskAction::Reference)
        ++n;
    return n;
}

QSize EventIconView::intrinsicContentSize() const
{
    const int n = iconCount();
    if (n == 0)
        return {0, 0};
    if (n == 1)
        return {kIconSize, kIconSize};
    // Rounds up to whole rows: 4 icons give (4 + 2) / 3 = 2 rows, so 57 by 38.
    const int rows = (n + kIconsPerRow - 1) / kIconsPerRow;
    return {kBlockWidth, kRowPitch * rows};
}

void EventIconView::resizeEvent(QResizeEvent* event)
{
    VQLayerBackedView::resizeEvent(event);
    m_imageView->setGeometry(rect());
    layout();
}

void EventIconView::layout()
{
    m_imageView->setGeometry(rect());
    const int n = iconCount();
    if (width() == 0 || height() == 0 || n == 0) {
        m_composed = QImage();
        m_imageView->setPixmap(QPixmap());
        return;
    }
    const EventIconTable& table = EventIconTable::shared();
    std::vector<const QImage*> icons;
    const bool states[] = {m_isFlagged,           m_hasAlarm,  m_hasNote,  m_hasRecurrence, m_hasBrokenRecurrence,
                           m_isMeeting,           m_isInTree,  m_isParent, m_hasLocation};
    for (size_t i = 0; i < table.stateIcons.size(); ++i)
        if (states[i])
            icons.push_back(&table.stateIcons[i]);
    if (m_taskAction >= KRTaskAction::NextAction && m_taskAction <= KRTaskAction::Reference)
        icons.push_back(&table.actionIcons[size_t(m_taskAction)]);

    QImage img(size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(kIconOpacity);
    const int rows = int((icons.size() + kIconsPerRow - 1) / kIconsPerRow);
    // Centres the rows vertically: one row in a height of 50 gives ceil(15.5) = 16, and the icon's
    // top is at 50 - 16 - 16 = 18.
    const int y0 = int(std::ceil((height() - kRowPitch * rows) / 2.0));
    for (size_t i = 0; i < icons.size(); ++i) {
        const int row = int(i) / kIconsPerRow, col = int(i) % kIconsPerRow;
        // Columns fill from the right edge: at width 57 they start at x = 41, 22 and 3.
        const int x = width() - kIconSize * (col + 1) - kGap * col;
        // Rows count up from the bottom edge.
        const int yFromBottom = y0 + kRowPitch * row;
        const int y = height() - yFromBottom - kIconSize;
        // A missing image still uses up its cell, in agreement with iconCount().
        if (!icons[i]->isNull())
            p.drawImage(QRect(x, y, kIconSize, kIconSize), *icons[i]);
    }
    p.end();
    m_composed = img;
    // The image is a template: it takes the text colour of where it is shown.
    QImage tinted = img;
    QPainter t(&tinted);
    // SourceIn replaces the colour but keeps the alpha already drawn, so the icon shapes and their
    // opacity survive. The palette is read here, so a new text colour shows only after the next
    // layout().
    t.setCompositionMode(QPainter::CompositionMode_SourceIn);
    t.fillRect(tinted.rect(), palette().color(QPalette::WindowText));
    t.end();
    m_imageView->setPixmap(QPixmap::fromImage(tinted));
}
