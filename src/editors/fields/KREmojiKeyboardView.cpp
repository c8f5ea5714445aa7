/*
 * Builds the emoji grid and the category bar, and keeps the list of recent emoji. Choosing a
 * segment sets m_category, and setCurrentEmojiPageView() turns that category's emoji into a new
 * page sized to the scroll view; a change of width does the same. A press goes from the page to
 * the keyboard, which records an emoji as recent before telling its own delegate. The keyboard
 * computes the rows and columns and the page places its buttons by them, so both must count cells
 * alike.
 */
#include "editors/fields/KREmojiKeyboardView.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/Popover.h"
#include "common/widgets/ViewController.h"
#include "platform/strings/LocalizedStrings.h"

#include <QButtonGroup>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// Q_INIT_RESOURCE must be used outside any namespace, so this cannot move into the unnamed one
// below.
static void initEmojiResources() { Q_INIT_RESOURCE(emojis); }

namespace {

const char* const kTagProperty = "krTag";
const QString kEmojiFontFamily = QStringLiteral("Noto Color Emoji");
constexpr int kEmojiPointSize = 24;

struct Category {
    // Key into the emoji table and the value of m_category, so it is not localized as
    // accessibleName is.
    const char* name;
    const char* image;
    const char* selectedImage;
    const char* glyph; // drawn in place of the segment image
    const char* accessibleName;
};

// The position is the button id in the segment group, so a row's place ties a segment to its
// category. The constructor checks button 0 and starts in "Recent"; that row has to stay first.
constexpr Category kCategories[KREmojiKeyboardView::kSegmentCount] = {
    {"Recent", "recent_n", "recent_s", "🕘", "Recent"},
    {"People", "face_n", "face_s", "😀", "People"},
    {"Objects", "bell_n", "bell_s", "🔔", "Objects"},
    {"Nature", "flower_n", "flower_s", "🌸", "Nature"},
    {"Places", "car_n", "car_s", "🚗", "Places"},
    {"Symbols", "characters_n", "characters_s", "🔣", "Symbols"},
    {"Flags", "flag_n", "flag_s", "🏁", "Flags"},
};

QFont emojiFont(int pointSize)
{
    QFont font(kEmojiFontFamily);
    font.setPointSize(pointSize);
    return font;
}

} // namespace

// ---- Page ----

KREmojiPageView::KREmojiPageView(const QRect& frame, QSize buttonSize, int rows, int columns, QWidget* parent)
    : QWidget(parent), m_buttonSize(buttonSize), m_rows(rows), m_columns(std::max(1, columns))
{
    setGeometry(frame);
    setFixedSize(frame.size());
    m_buttons.reserve(rows * m_columns);
}

KREmojiPageView::~KREmojiPageView() { m_buttons.clear(); }

int KREmojiPageView::tagOf(const QToolButton* button) { return button ? button->property(kTagProperty).toInt() : 0; }

// Each column gets an equal share of the spare width, half of it on either side of its button. At
// width 329 with seven columns, spare is (329 - 315) / 7 = 2, so column 0 starts at 1 and column 1
// at 47 + 1 = 48.
double KREmojiPageView::XMarginForButtonInColumn(int column) const
{
    const double spare = (double(width()) - m_columns * m_buttonSize.width()) / m_columns;
    return (m_buttonSize.width() + spare) * column + spare / 2;
}

// The keyboard makes the page exactly rows * 37 high, so spare is 0 there and row 2 starts at 74.
// Zero rows skip the division.
double KREmojiPageView::YMarginForButtonInRow(int row) const
{
    const double spare = m_rows > 0 ? (double(height()) - m_rows * m_buttonSize.height()) / m_rows : 0;
    return spare / 2 + (m_buttonSize.height() + spare) * row;
}

QToolButton* KREmojiPageView::createButtonAtIndex(int index)
{
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFont(emojiFont(kEmojiPointSize));
    const int column = index % m_columns, row = index / m_columns;
    const QRectF frame(XMarginForButtonInColumn(column), YMarginForButtonInRow(row), m_buttonSize.width(), m_buttonSize.height());
    // floor() also rounds negative margins down, which arise when the page is narrower than one
    // button: width 30 gives -7.5, placed at -8.
    button->setGeometry(QRect(QPoint(int(std::floor(frame.x())), int(std::floor(frame.y()))), m_buttonSize));
    connect(button, &QToolButton::clicked, this, [this, button] { emojiButtonPressed(button); });
    return button;
}

void KREmojiPageView::setButtonTexts(const QStringList& texts)
{
    // The same count as before: only the titles change.
    if (m_buttons.size() == texts.size() + 1) {
        // One button more than the texts means the delete button is already there; it is last and
        // stays as it is. A new page has no buttons, so its first call goes on to build them, even
        // for no texts.
        for (int i = 0; i < texts.size(); ++i) {
            m_buttons[i]->setText(texts.at(i));
            m_buttons[i]->setAccessibleName(texts.at(i));
        }
        return;
    }
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_buttons.reserve(m_rows * m_columns);
    for (int i = 0; i < texts.size(); ++i) {
        QToolButton* button = createButtonAtIndex(i);
        button->setText(texts.at(i));
        button->setAccessibleName(texts.at(i));
        button->show();
        m_buttons << button;
    }
    // The grid needs a free last cell. Twenty emoji in seven columns make 20 / 7 + 1 = 3 rows:
    // they fill cells 0 to 19 and this takes 20. With 21 emoji there are 4 rows and it takes cell
    // 27.
    QToolButton* back = createButtonAtIndex(m_rows * m_columns - 1);
    back->setObjectName(QStringLiteral("backspace_n"));
    back->setText(QStringLiteral("⌫"));
    back->setFont(QFont());
    back->setAccessibleName(platform::strings::localizedString(QStringLiteral("Delete")));
    back->setProperty(kTagProperty, kBackSpaceTag);
    back->show();
    m_buttons << back;
}

void KREmojiPageView::emojiButtonPressed(QToolButton* button)
{
    if (!m_delegate || !button)
        return;
    if (tagOf(button) == kBackSpaceTag)
        m_delegate->emojiPageViewDidPressBackSpace(this);
    else
        m_delegate->emojiPageViewDidUseEmoji(this, button->text());
}

// ---- Keyboard ----

KREmojiKeyboardView::KREmojiKeyboardView(QWidget* parent) : QWidget(parent), m_category(QStringLiteral("Recent"))
{
    setAccessibleName(platform::strings::localizedString(QStringLiteral("Emoji")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Segments.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(0);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    for (int i = 0; i < kSegmentCount; ++i) {
        auto* segment = new QToolButton(this);
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        segment->setFocusPolicy(Qt::TabFocus);
        segment->setText(QString::fromUtf8(kCategories[i].glyph));
        segment->setAccessibleName(platform::strings::localizedString(QString::fromLatin1(kCategories[i].accessibleName)));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_segments->addButton(segment, i);
        bar->addWidget(segment);
    }
    // setChecked() does not emit idClicked, so no page is built here; the first comes with a
    // resize or a call of setCurrentEmojiPageView().
    m_segments->button(0)->setChecked(true);
    updateSegmentImages();
    connect(m_segments, &QButtonGroup::idClicked, this, &KREmojiKeyboardView::categoryChangedViaSegmentsBar);
    layout->addLayout(bar);

    m_scrollView = new QScrollArea(this);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setWidgetResizable(false);
    layout->addWidget(m_scrollView, 1);
    resize(kPreferredSize);
}

QStringList KREmojiKeyboardView::categoryNames()
{
    QStringList names;
    for (const Category& c : kCategories)
        names << QString::fromLatin1(c.name);
    return names;
}

QToolButton* KREmojiKeyboardView::segment(int index) const { return qobject_cast<QToolButton*>(m_segments->button(index)); }

void KREmojiKeyboardView::updateSegmentImages()
{
    for (int i = 0; i < kSegmentCount; ++i) {
        QAbstractButton* b = m_segments->button(i);
        const bool selected = b->isChecked();
        b->setObjectName(QString::fromLatin1(selected ? kCategories[i].selectedImage : kCategories[i].image));
    }
}

// Serves calls from code as well as clicks, so it checks the button itself; the exclusive group
// unchecks the rest. The category must be set before the page is built, which reads it. Choosing
// the current segment again rebuilds its page, which also refreshes an open "Recent" page.
void KREmojiKeyboardView::categoryChangedViaSegmentsBar(int index)
{
    if (index < 0 || index >= kSegmentCount)
        return;
    m_segments->button(index)->setChecked(true);
    m_category = QString::fromLatin1(kCategories[index].name);
    updateSegmentImages();
    setCurrentEmojiPageView();
}

const QVariantMap& KREmojiKeyboardView::emojis()
{
    // Built on the first call and kept for the life of the program. A failed read is kept as well,
    // as an empty map, and is not tried again.
    static const QVariantMap table = [] {
        initEmojiResources();
        QFile file(QStringLiteral(":/emojis/EmojisList.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            KR_LOG_ERROR(QStringLiteral("The emoji list could not be read."));
            return QVariantMap();
        }
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (!doc.isObject())
            KR_LOG_ERROR(QStringLiteral("The emoji list could not be read."));
        return doc.object().toVariantMap();
    }();
    return table;
}

QStringList KREmojiKeyboardView::emojiListForCategory(const QString& name) const
{
    if (name == QLatin1String("Recent"))
        return recentEmojis();
    return emojis().value(name).toStringList();
}

QStringList KREmojiKeyboardView::recentEmojis()
{
    const QVariant stored = KRDefaultKeys::sharedGroupDefaults().objectForKey(RecentUsedEmojiCharactersKey);
    QStringList list;
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList)
        return list;
    for (const QVariant& v : stored.toList()) {
        // The first of two equal entries wins, which is the newer one. Only accepted entries are
        // counted, so bad ones do not use up places.
        if (v.typeId() != QMetaType::QString || v.toString().isEmpty() || list.contains(v.toString()))
            continue;
        list << v.toString();
        if (list.size() == kMaxRecentEmojis)
            break;
    }
    return list;
}

// Taking the emoji out before putting it in front moves it instead of doubling it: A, B, C with B
// used becomes B, A, C. A new one on a full list makes 51, and setRecentEmojis() cuts off the
// oldest.
void KREmojiKeyboardView::setInRecentsEmoji(const QString& emoji)
{
    QStringList list = recentEmojis();
    list.removeAll(emoji);
    list.prepend(emoji);
    setRecentEmojis(list);
}

void KREmojiKeyboardView::setRecentEmojis(const QStringList& list)
{
    QVariantList stored;
    for (const QString& emoji : list.mid(0, kMaxRecentEmojis))
        stored << emoji;
    KRDefaultKeys::sharedGroupDefaults().setObject(stored, RecentUsedEmojiCharactersKey);
}

int KREmojiKeyboardView::numberOfColumnsForFrameSize(QSize size)
{
    // At least one column: the grid divides by it.
    return std::max(1, size.width() / kButtonWidth);
}

void KREmojiKeyboardView::setCurrentEmojiPageView()
{
    const QStringList texts = emojiTextsForCategory(m_category);
    const QSize bounds = m_scrollView->viewport()->size();
    const int columns = numberOfColumnsForFrameSize(bounds);
    const int rows = int(texts.size()) / columns + 1;
    auto* page = new KREmojiPageView(QRect(QPoint(0, 0), QSize(bounds.width(), rows * kButtonHeight)),
                                     QSize(kButtonWidth, kButtonHeight), rows, columns);
    page->setButtonTexts(texts);
    page->setDelegate(this);
    m_scrollView->setWidget(page); // replaces (and frees) the previous page
    m_page = page;
    m_pageBuiltFor = bounds;
}

// Only a new width changes the columns and their spacing; a new height leaves the page as it is,
// unless none exists yet.
void KREmojiKeyboardView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Segments share the width (the layout does that); the page follows the scroll view's width.
    if (m_scrollView->viewport()->size().width() != m_pageBuiltFor.width() || !m_page)
        setCurrentEmojiPageView();
}

// The open page is not rebuilt, even in "Recent": the pressed button must survive its own click,
// and the emoji keep their places until the next page is built.
void KREmojiKeyboardView::emojiPageViewDidUseEmoji(KREmojiPageView* page, const QString& emoji)
{
    Q_UNUSED(page)
    setInRecentsEmoji(emoji);
    if (m_delegate)
        m_delegate->emojiKeyDidUseEmoji(emoji);
}

void KREmojiKeyboardView::emojiPageViewDidPressBackSpace(KREmojiPageView* page)
{
    Q_UNUSED(page)
    KR_LOG_DEBUG(QStringLiteral("Back button pressed"));
    if (m_delegate)
        m_delegate->emojiKeyBoardViewDidPressBackSpace();
}

void KREmojiKeyboardView::popoverDidClose()
{
    if (m_delegate)
        m_delegate->emojiKeyDidClose();
}

// The popover is the parent of the controller and frees it. The delegate is not owned and must
// still exist when the popover closes, because closing calls it too.
KRPopover* KREmojiKeyboardView::emojiPickerPopoverWithDelegate(KREmojiViewDelegate* delegate, const QRect& rect, QWidget* view)
{
    auto* popover = new KRPopover(view ? view->window() : nullptr);
    auto* controller = new QTViewController(popover);
    auto* keyboard = new KREmojiKeyboardView;
    keyboard->setDelegate(delegate);
    controller->setView(keyboard);
    popover->setContentViewController(controller);
    popover->setContentSize(kPreferredSize);
    popover->setBehavior(KRPopover::Behavior::Semitransient);
    QPointer<KREmojiKeyboardView> weak(keyboard);
    QObject::connect(popover, &KRPopover::didClose, keyboard, [weak] {
        if (weak)
            weak->popoverDidClose();
    });
    popover->showRelativeToRect(rect, view, Qt::BottomEdge);
    // Built after showing, so the columns come from the size the viewport has in the popover.
    keyboard->setCurrentEmojiPageView();
    return popover;
}

// The text is the key in the stored settings; another text would leave saved lists unread.
const QString RecentUsedEmojiCharactersKey KR_CONSTANT_LEVEL(0) = QStringLiteral("RecentUsedEmojiCharactersKey");
