/*
 * Turns one typed sentence into an event or a task, with a preview that follows the typing. The
 * window only collects keys and emits signals; the controller parses the text, renders the
 * preview, sizes the window and creates the item. Two flags steer the kind: m_isTask is the kind
 * shown now, and m_invokedAsTask pins it to task so that parsing can't change it. On Return the
 * save signal must reach the controller before the window closes, because closing empties the
 * field.
 */
#include "services/quickentry/QuickEntry.h"
#include "common/colors/Contrast.h"
#include "model/KRModelStore.h"
#include "platform/StaticInit.h"

#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "store/DefaultStore.h"

#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace quickentry {

namespace {

const QString kTaskPlaceholderKey = QStringLiteral("New NLP Task Placeholder");
const QString kEventPlaceholderKey = QStringLiteral("New NLP Event Placeholder");
// These indices must match the order in which the window's constructor fills the popup.
constexpr int kEventIndex = 0;
constexpr int kTaskIndex = 1;
constexpr int kTaskTitlePointSize = 17;

} // namespace

// ---- previews ----

std::unique_ptr<KRStyledTextDocument> NLParserAttributedStringGenerator::attributedStringForTaskNLPString(const QString& text) const
{
    auto document = std::make_unique<KRStyledTextDocument>();
    QTextCharFormat title;
    QFont font;
    font.setPointSize(kTaskTitlePointSize);
    font.setBold(true);
    title.setFont(font);
    QTextCursor(document.get()).insertText(text.trimmed(), title);
    return document;
}

// ---- window ----

QuickEntryWindow::QuickEntryWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_field(new QLineEdit(this)),
      m_popup(new QComboBox(this)),
      m_preview(new QTextEdit(this))
{
    setObjectName(QStringLiteral("QuickEntryWindow"));
    // Lets the corners outside the rounded shape drawn in paintEvent() stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    m_popup->addItems({localized(QStringLiteral("Event")), localized(QStringLiteral("Task"))});
    m_preview->setReadOnly(true);
    m_preview->setFrameShape(QFrame::NoFrame);
    m_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The preview wraps to the window's width: it never scrolls sideways.
    m_preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_preview->setLineWrapMode(QTextEdit::WidgetWidth);
    auto* row = new QHBoxLayout;
    row->addWidget(m_field, 1);
    row->addWidget(m_popup);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_preview, 1);
    // The field would handle keys itself, so the filter sees them first. Keys that other children
    // leave unhandled reach keyPressEvent() instead; both ways end in handleKey().
    m_field->installEventFilter(this);
    resize(480, 120);
}

bool QuickEntryWindow::handleKey(QKeyEvent* key)
{
    // Keypad Enter is another key and does nothing.
    if (key->key() == Qt::Key_Return && !(key->modifiers() & Qt::KeypadModifier)) {
        // Put off until the key event has been dealt with, since saving closes the window and
        // clears the very field that is handling the key. The timer is tied to this window and
        // does nothing if it is destroyed first.
        QTimer::singleShot(0, this, &QuickEntryWindow::doSave);
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        QTimer::singleShot(0, this, &QWidget::close);
        return true;
    }
    // Keypad Enter is reported as handled without any action, which stops it from going on to the
    // field.
    return key->key() == Qt::Key_Enter && (key->modifiers() & Qt::KeypadModifier);
}

bool QuickEntryWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void QuickEntryWindow::keyPressEvent(QKeyEvent* event)
{
    if (!handleKey(event))
        QWidget::keyPressEvent(event);
}

void QuickEntryWindow::doSave()
{
    // The controller runs inside this emit and reads the field; closing first would leave it an
    // empty text to save.
    emit quickEntrySaved();
    close();
}

void QuickEntryWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    clearFields();
    emit closed();
}

void QuickEntryWindow::clearFields()
{
    // Clearing a field that held text fires textChanged, through which the controller takes its
    // document out of the preview and drops it. The next line then clears the preview's own
    // document.
    m_field->clear();
    m_preview->clear();
}

void QuickEntryWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 3.0, 3.0);
    // The design's light grey, or the palette's window colour under a dark desktop theme.
    const QColor window = palette().color(QPalette::Window);
    painter.fillPath(path, window.lightness() < 128 ? window : QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f));
}

// ---- controller ----

QuickEntryViewController::QuickEntryViewController(QObject* parent) : QObject(parent), m_window(new QuickEntryWindow)
{
    // The window is hidden on close and shown again by handleEvent(), so it must outlive its
    // closing; the controller's destructor deletes it.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(m_window->sampleTextField(), &QLineEdit::textChanged, this, &QuickEntryViewController::controlTextDidChange);
    // activated fires only for the user's own choice. The index set by setIsTask() therefore
    // doesn't come back through typeChanged() and can't alter m_invokedAsTask.
    connect(m_window->typePopup(), &QComboBox::activated, this, &QuickEntryViewController::typeChanged);
    connect(m_window, &QuickEntryWindow::quickEntrySaved, this, &QuickEntryViewController::doSave);
    // A conflict list arrived for the text shown: render it again.
    m_nlpGenerator.setDelegate([this](const QString& text) {
        // A late answer is dropped when the text has changed since or a task is shown. The
        // comparison uses m_parsedText, the text the generator returned, not the raw field.
        if (m_window && !m_isTask && m_parsedText == text)
            doParse();
    });
    setIsTask(false);
}

QuickEntryViewController::~QuickEntryViewController() { delete m_window; }

bool QuickEntryViewController::handleEvent(const QString& shortcutIdentifier)
{
    // Any identifier other than the task shortcut opens the window for an event, which parsing may
    // still turn into a task.
    setIsTask(shortcutIdentifier == kTaskShortcut);
    m_invokedAsTask = m_isTask;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_window->sampleTextField()->setFocus();
    return true;
}

// Changes only the kind shown and leaves m_invokedAsTask alone, so doParse() can call it with what
// the parser found without pinning the kind.
void QuickEntryViewController::setIsTask(bool isTask)
{
    m_isTask = isTask;
    m_window->sampleTextField()->setPlaceholderText(localized(isTask ? kTaskPlaceholderKey : kEventPlaceholderKey));
    const int index = isTask ? kTaskIndex : kEventIndex;
    if (m_window->typePopup()->currentIndex() != index)
        m_window->typePopup()->setCurrentIndex(index);
}

void QuickEntryViewController::typeChanged(int index)
{
    // Choosing Task pins the kind and choosing Event releases it. The sentence is not parsed here;
    // that happens at the next edit or at the save.
    setIsTask(index == kTaskIndex);
    m_invokedAsTask = m_isTask;
}

void QuickEntryViewController::controlTextDidChange()
{
    if (characterCount(m_window->sampleTextField()->text()) >= kMinimumParsedCharacters) {
        doParse();
        return;
    }
    m_parsedText.clear();
    // Must come before the reset below: the preview field shows the document without owning it and
    // would otherwise point to a deleted one.
    m_window->resultsTextField()->setDocument(nullptr); // a fresh empty document of its own
    m_preview.reset();
    resizeContentSize();
}

void QuickEntryViewController::doParse()
{
    const QString text = m_window->sampleTextField()->text();
    if (m_invokedAsTask) {
        m_parsedText = text;
        setIsTask(true);
    } else {
        // The flag goes in as the current kind and is read back after the call, so the sentence
        // itself may switch between event and task.
        bool flag = m_isTask;
        m_parsedText = m_nlpGenerator.processNLP(text, flag);
        setIsTask(flag);
    }
    auto preview = m_isTask ? m_nlpGenerator.attributedStringForTaskNLPString(m_parsedText)
                            : m_nlpGenerator.attributedStringForEventNLPString(m_parsedText);
    // The generated colours are adjusted against the background they will be seen on. With no
    // preview there is nothing to adjust, and the field gets an empty document of its own.
    if (preview)
        KRContrast::makeReadable(*preview, m_window->resultsTextField()->palette().color(QPalette::Base));
    // The new document is installed before the assignment below deletes the old one, so the field
    // never shows a deleted document.
    m_window->resultsTextField()->setDocument(preview.get());
    m_preview = std::move(preview);
    resizeContentSize();
}

void QuickEntryViewController::resizeContentSize()
{
    const int width = m_window->width();
    QTextDocument* document = m_window->resultsTextField()->document();
    // The width must be set before the height is read, as wrapping decides the height.
    document->setTextWidth(width);
    const int previewHeight = document->isEmpty() ? 0 : static_cast<int>(std::ceil(document->size().height()));
    // A text 40.2 high is rounded up to 41 so that its last line isn't cut; with a field of 24 the
    // window becomes 41 + 24 + 45 = 110 high.
    m_preferredHeight = previewHeight + m_window->sampleTextField()->height() + kExtraHeight;
    m_window->resize(width, m_preferredHeight);
}

void QuickEntryViewController::doSave()
{
    // What is in the field now is saved, short or not: a save never drops typed text.
    doParse();
    // The item is read on the day its preview was.
    const auto day = m_nlpGenerator.preferredDate;
    // Uses the kind and text that doParse() has just settled. Without a preferred day the event is
    // read by the overload that takes none, while the task call takes the optional as it is.
    const bool made = m_isTask ? KRCalTask::taskFromNLPString(m_parsedText, day) != nullptr
                               : (day ? KRCalEvent::eventFromNLPString(m_parsedText, *day) : KRCalEvent::eventFromNLPString(m_parsedText)) != nullptr;
    if (auto* store = calstore::defaultModelStore())
        if (const auto error = store->saveChanges())
            KR_LOG_ERROR(QStringLiteral("Saving the quick entry failed: %1").arg(error.description()));
    if (made)
        KR_LOG_AREA(~0, KRLogLevel::Info, QStringLiteral("Created %1 from Quick Entry").arg(m_parsedText));
}

} // namespace quickentry

namespace quickentry {
const QString QuickEntryViewController::kTaskShortcut KR_CONSTANT_LEVEL(0) = QStringLiteral("IDGlobalShortcutForNewTask");
} // namespace quickentry
