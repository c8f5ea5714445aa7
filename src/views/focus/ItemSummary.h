#pragma once
// The read-only summary of one event or task: its text (title, star, parent and subtask links,
// dates, completion or progress, project and context, location, recurrence, organizer, alarms,
// link, tags, calendar, notes),
// its popover size, what its links do, and the activity record of the shown item.
//
// Links: only the summary's own pieces act. They carry the action in a private character-format
// property (kActionProperty), never only in the href, so anchors inside synced HTML notes
// ("star://", object URIs) change nothing; other anchors open only http, https, mailto and tel.
// Notes never load images, style sheets or scripts: the document loads no resource at all.
//
// Thread rules: main thread only; items are looked up by CorvaneID in the default store.
#include "store/CorvaneID.h"

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>
#include <QTextDocument>
#include <QTextFormat>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class KRCalEvent;
class KRCalTask;
class KRCalCalendarStore;
class KRCalCalendarItemProtocol;

// The activity record of the item a summary shows (one per process).
struct SummaryActivity {
    static const QString kType;
    static const QString kCorvaneIDKey;
    QString type;
    QString title;
    QVariantMap userInfo;
    bool valid = false;
    static SummaryActivity& current();
};

// A document that never loads a resource (no remote images, style sheets or files).
class SummaryDocument final : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

class ItemSummary {
public:
    static constexpr int kActionProperty = QTextFormat::UserProperty + 0x5301;
    static const QString kStarLink;
    static const QString kMapsLink;
    static const QString kEditTimeLink;
    static const QString kCompletedQuery;
    static constexpr double kMinWidth = 275, kMaxWidth = 480, kMaxHeight = 600, kMeasureHeight = 1000;
    static constexpr qsizetype kMaxNotesLength = 100000;

    enum class LinkResult { NotOurs, Handled, OpenedExternally, Refused };

    explicit ItemSummary(CorvaneIDPtr id);
    ~ItemSummary();

    // Loads the item and builds the text; publishes the activity. False when the item is gone,
    // not an event or task, or untitled: the previous text stays.
    bool prepareLabelData();
    // Invalidates the activity record (the popover closes).
    void close();
    // The space bar closes; every other key is ignored. True when the key closed the summary.
    bool keyPressed(int qtKey);
    bool isClosed() const { return m_closed; }

    // A click at a character position of the text.
    LinkResult clickAt(int position);
    // Where an anchor with this text lies (its first or last occurrence), -1 when none.
    int positionOfAnchor(const QString& href, bool last = false) const;
    // Whether a context menu may show at the position (none over icons and links).
    bool allowsContextMenuAt(int position) const;

    QString plainText() const { return m_doc.toPlainText(); }
    const QTextDocument& document() const { return m_doc; }
    // The document a text view shows; rebuilt in place by every build.
    QTextDocument& textDocument() { return m_doc; }
    // The colour of text without one of its own (titles, dates, names): the palette's text on
    // the panel the summary lies on; black until set. Taken by the next build.
    void setTextColor(const QColor& color) { m_textColor = color; }
    QColor textColor() const { return m_textColor; }
    QSizeF preferredContentSize() const { return m_size; }
    bool scrollsFromTop() const { return m_scrolls; }
    double largeFontSize() const { return m_large; }
    double regularFontSize() const { return m_regular; }
    CorvaneIDPtr corvaneID() const { return m_id; }

    // The progress arc's end angle in degrees for a percentage.
    static double progressArcDegrees(qint64 percent) { return double(percent) * 3.6; }
    static bool isSchemeOurs(const QString& scheme);
    // Where non-summary links go; the desktop by default.
    static void setExternalOpener(std::function<void(const QUrl&)> opener);

private:
    void prepareEvent(KRCalEvent& event, KRCalCalendarStore* store);
    void prepareTask(KRCalTask& task, KRCalCalendarStore* store);
    void prepareLocation(const KRCalCalendarItemProtocol& item, bool isTask);
    void prepareRecurrence(const KRCalCalendarItemProtocol& item);
    void prepareOrganizer(const KRCalEvent& event);
    void prepareTags(const KRCalCalendarItemProtocol& item);
    void prepareAlarms(const KRCalCalendarItemProtocol& item, const std::vector<QString>& descriptions);
    void prepareURL(const KRCalCalendarItemProtocol& item);
    void prepareCalendar(const KRCalCalendarItemProtocol& item, bool isTask);
    void prepareNotes(const KRCalCalendarItemProtocol& item);
    void beginBody();
    void setText();
    // Appends a piece by the line rule: a line break first unless the body is empty.
    void appendLine(const QString& text, const QColor& color, const QFont& font, const QString& action = {});
    void appendDirect(const QString& text, const QColor& color, const QFont& font, const QString& action = {});
    void appendIcon(const QString& imageName, const QString& action = {}, bool newLine = false);
    QTextCharFormat formatAt(int position) const;
    LinkResult followOwnLink(const QString& link);
    void rebuildShownTask();

    CorvaneIDPtr m_id;
    SummaryDocument m_doc;
    std::unique_ptr<class QTextCursor> m_cursor;
    double m_large = 15, m_regular = 13;
    QColor m_textColor = Qt::black;
    QFont m_regFont, m_titleFont, m_smallFont, m_boldFont;
    QSizeF m_size{kMaxWidth, 200};
    bool m_scrolls = false;
    bool m_closed = false;
    // Set by the event text when the event lies in the built-in travel calendar.
    bool m_isTravelEvent = false;
};
