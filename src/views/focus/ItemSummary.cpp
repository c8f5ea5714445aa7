/*
 * Renders one event or task as rich text in a single QTextDocument and answers clicks on that
 * text. A build looks the item up by its ID, records it as the current activity, clears the
 * document, appends the pieces in display order through one shared cursor, and ends by measuring
 * the result for the popover. Clicks come back as character positions: the format found there
 * decides whether a built-in action runs or a URL goes to the external opener. Toggling the star
 * or a subtask, or following a link to another task, rebuilds the same document in place, so
 * positions taken before such a click no longer hold.
 */
#include "views/focus/ItemSummary.h"
#include "platform/StaticInit.h"

#include "alarms/AlarmRules.h"
#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "views/focus/DataDetector.h"
#include "store/KRCalCalendarStore.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <cmath>

namespace {

const QColor kDarkGrey = QColor::fromRgbF(0.333f, 0.333f, 0.333f);
const QColor kBrown = QColor::fromRgbF(0.6f, 0.4f, 0.2f);
const QColor kProgressColor = QColor::fromRgbF(0.663f, 0.237f, 0.0241f);
// Matched with case as written, which is why "editTime" keeps its capital; followOwnLink takes the
// scheme from the raw string for the same reason.
const QStringList kOwnSchemes{QStringLiteral("maps"), QStringLiteral("participation"), QStringLiteral("star"),
                              QStringLiteral("editTime"), QStringLiteral("x-coredata")};
// Entries must be lower case, because clickAt lowers the scheme before looking it up here.
const QStringList kOpenableSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("tel")};

// A function-local static is built on first use, so the opener can be replaced during static
// initialization of another source file. The returned reference lets setExternalOpener swap it for
// the whole process.
std::function<void(const QUrl&)>& externalOpener()
{
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

QString tr(const QString& key) { return krmodel::localized(key); }

QFont fontOfSize(double size, bool bold = false, bool italic = false)
{
    QFont f;
    f.setPointSizeF(size);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

} // namespace

// One record is shared by every summary in the process, so a later summary overwrites an earlier
// one's entry; close() compares IDs for that reason.
SummaryActivity& SummaryActivity::current()
{
    static SummaryActivity activity;
    return activity;
}

// Applies to existing summaries too, since clickAt fetches the opener at each click. Pass a
// callable: clickAt invokes it without a test, and calling an empty std::function throws.
void ItemSummary::setExternalOpener(std::function<void(const QUrl&)> opener)
{
    externalOpener() = std::move(opener);
}

bool ItemSummary::isSchemeOurs(const QString& scheme)
{
    return kOwnSchemes.contains(scheme);
}

// Prepares fonts and the cursor but no text; that waits for prepareLabelData. The font setting is
// read once here, so a changed setting shows only in a summary constructed later. With the setting
// at 15, for example, the title is 22 points, body text 18 and small text 17.
ItemSummary::ItemSummary(CorvaneIDPtr id) : m_id(std::move(id))
{
    // Sizes by setting: 15 and 10 are the larger steps, anything else the standard sizes.
    switch (KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRDetailViewFontSize)) {
    case 15:
        m_large = 22, m_regular = 18;
        break;
    case 10:
        m_large = 20, m_regular = 16;
        break;
    default:
        m_large = 15, m_regular = 13;
    }
    m_regFont = fontOfSize(m_regular);
    m_titleFont = fontOfSize(m_large, true);
    m_smallFont = fontOfSize(m_regular - 1);
    m_boldFont = fontOfSize(m_regular, true);
    // Otherwise Qt would record the inserts of a build as undo steps.
    m_doc.setUndoRedoEnabled(false);
    m_cursor = std::make_unique<QTextCursor>(&m_doc);
}

// A summary destroyed without an explicit close still withdraws its activity record; after an
// earlier close this does nothing.
ItemSummary::~ItemSummary()
{
    close();
}

// ---- building blocks ----

void ItemSummary::beginBody()
{
    // The document object survives and only its content goes, so a view attached through
    // textDocument() keeps working. The cursor is replaced so that a build starts with no position
    // or format left over from the last one.
    m_doc.clear();
    *m_cursor = QTextCursor(&m_doc);
}

// Builds the format from scratch for each piece, so the link or colour of the piece before does
// not carry over. An invalid colour leaves the foreground unset.
void ItemSummary::appendDirect(const QString& text, const QColor& color, const QFont& font, const QString& action)
{
    if (text.isEmpty())
        return;
    QTextCharFormat f;
    f.setFont(font);
    if (color.isValid())
        f.setForeground(color);
    if (!action.isEmpty()) {
        // The action is stored twice: the href lets positionOfAnchor find the piece, while the
        // private property is what clickAt obeys.
        f.setAnchor(true);
        f.setAnchorHref(action);
        f.setProperty(kActionProperty, action);
    }
    m_cursor->insertText(text, f);
}

// Empty text adds no line break either, so callers can pass optional values without leaving a
// blank line.
void ItemSummary::appendLine(const QString& text, const QColor& color, const QFont& font, const QString& action)
{
    if (text.isEmpty())
        return;
    if (!m_doc.isEmpty())
        m_cursor->insertBlock();
    appendDirect(text, color, font, action);
}

// An image takes up one character in the document, so a click on an icon is resolved by position
// exactly like a click on text.
void ItemSummary::appendIcon(const QString& imageName, const QString& action, bool newLine)
{
    if (newLine && !m_doc.isEmpty())
        m_cursor->insertBlock();
    QTextImageFormat f;
    f.setName(imageName);
    // Tied to the regular font's line height, so icons grow with the font size setting.
    f.setHeight(QFontMetricsF(m_regFont).height() + 1);
    // The progress arc is drawn 50 wide; every other icon is square.
    f.setWidth(imageName.startsWith(QLatin1String("progress:")) ? 50 : f.height());
    // The image name sits at UserProperty itself and the action at UserProperty + 0x5301, so the
    // two cannot overwrite each other.
    f.setProperty(QTextFormat::UserProperty, imageName);
    if (!action.isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(action);
        f.setProperty(kActionProperty, action);
    }
    m_cursor->insertImage(f);
}

// ---- loading ----

bool ItemSummary::prepareLabelData()
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    bool built = false;
    // The block captures locals by reference and sets built, so it has to run before this call
    // returns; if it never runs, the result is false.
    store->fetchObjectWithIDAndPerformBlock(m_id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* holder) {
        auto* item = dynamic_cast<KRCalCalendarItemProtocol*>(object.get());
        // Tests for a null title, not an empty one: an item whose title is an empty string is
        // still shown. Returning here leaves the activity record, the closed flag and the old text
        // untouched.
        if (!item || item->title().isNull())
            return;
        auto& activity = SummaryActivity::current();
        activity = {SummaryActivity::kType, item->title(), {{SummaryActivity::kCorvaneIDKey, m_id->stringValue()}}, true};
        // Re-arms close(), so a summary that was closed and then loaded again can withdraw its new
        // record.
        m_closed = false;
        if (auto* task = dynamic_cast<KRCalTask*>(item)) {
            prepareTask(*task, holder);
            built = true;
        } else if (auto* event = dynamic_cast<KRCalEvent*>(item)) {
            prepareEvent(*event, holder);
            built = true;
        }
    });
    return built;
}

// Runs once per load; further calls return early. If summary A is shown, then B, the record holds
// B's ID, so closing A leaves it valid.
void ItemSummary::close()
{
    if (m_closed)
        return;
    m_closed = true;
    auto& activity = SummaryActivity::current();
    if (activity.valid && activity.userInfo.value(SummaryActivity::kCorvaneIDKey) == (m_id ? m_id->stringValue() : QString()))
        activity.valid = false;
}

// Returns true for the space bar even when the summary is already closed, so the key counts as
// used either way.
bool ItemSummary::keyPressed(int qtKey)
{
    if (qtKey != Qt::Key_Space)
        return false;
    close();
    return true;
}

// ---- events ----

void ItemSummary::prepareEvent(KRCalEvent& event, KRCalCalendarStore* store)
{
    Q_UNUSED(store);
    auto* defaultStore = KRCalCalendarStore::defaultCalendarStore();
    const auto calendar = event.calendar();
    // Reset on each build, because prepareCalendar reads the flag later to choose the calendar's
    // name.
    m_isTravelEvent = false;
    // The type is checked first so that the built-in travel calendar is looked up only for
    // internal calendars; the match itself is by object ID.
    if (calendar && calendar->type() == KRCalCalendarTypeInternal) {
        const auto travel = KRCalCalendar::KRBuiltInTravelCalendarUsingStore(defaultStore);
        m_isTravelEvent = travel && travel->objectID() == calendar->objectID();
    }
    beginBody();
    // The added space keeps the piece non-empty, so a title line is written even when the title
    // string is empty.
    appendLine(event.titleAndIconString() + QLatin1Char(' '), m_textColor, m_titleFont);
    prepareLocation(event, false);
    // The weather step adds no line.
    if (!m_doc.isEmpty())
        m_cursor->insertBlock(); // an empty line after the title block
    appendLine(event.presentableEventDateString(4, KRCalCalendarStore::defaultCalendarStore()), m_textColor, m_regFont, kEditTimeLink);
    appendDirect(QStringLiteral(" (%1)").arg(durationString(event.endTime() - event.occurrenceTime())), kDarkGrey, m_smallFont);

    // Availability: only when not busy and its colour is set.
    if (const int busy = event.busyStatus(); busy != KRCalEvent::BusyStatusBusy) {
        // Any status other than busy, tentative or unavailable counts as free. The label below
        // repeats the same chain of tests, so a new status has to be added to both.
        const QString key = busy == KRCalEvent::BusyStatusTentative   ? KRDefaultKeys::KRCalPriorityColor_Tentative
                              : busy == KRCalEvent::BusyStatusUnavailable ? KRDefaultKeys::KRCalPriorityColor_OutOfOffice
                                        : KRDefaultKeys::KRCalPriorityColor_Free;
        const QString text = busy == KRCalEvent::BusyStatusTentative ? tr(QStringLiteral("Tentative"))   : busy == KRCalEvent::BusyStatusUnavailable ? tr(QStringLiteral("Out of Office")) : tr(QStringLiteral("Free"));
        const KRColor color = expanded::colorWithArray(KRDefaultKeys::sharedGroupDefaults().arrayForKey(key));
        if (color.isValid())
            appendLine(text, color.toQColor(), m_regFont);
    }
    prepareRecurrence(event);
    prepareOrganizer(event);
    std::vector<QString> alarms;
    if (event.hasAlarm())
        for (const auto& a : event.alarms())
            alarms.push_back(kralarms::detailedDescription(*a));
    prepareAlarms(event, alarms);
    prepareURL(event);
    prepareTags(event);
    prepareCalendar(event, false);
    prepareNotes(event);
    // Must stay last: it measures the document, and anything appended afterwards would be missing
    // from the popover size.
    setText();
}

// ---- tasks ----

void ItemSummary::prepareTask(KRCalTask& task, KRCalCalendarStore* store)
{
    Q_UNUSED(store);
    // Runs for the first load and again after a click on the star, a subtask's icon or a task
    // link, so it must derive everything from the task and not from the previous text.
    beginBody();
    const bool reminder = task.isEKReminder();

    // Title line with the star.
    if (!reminder) {
        // No line break is requested: the document was just cleared, and the title has to follow
        // on the same line.
        appendIcon(task.flagged() ? QStringLiteral("star_yellow") : QStringLiteral("star_grey"), kStarLink);
        appendDirect(QStringLiteral(" "), m_textColor, m_regFont);
    }
    appendDirect(task.titleAndIconString() + QLatin1Char(' '), m_textColor, m_titleFont);
    prepareLocation(task, true);

    // Parent, or the subtasks with their completion icons.
    if (const auto parent = task.parentTask()) {
        appendLine(tr(QStringLiteral("Parent")) + QStringLiteral(": "), m_textColor, m_boldFont);
        // The name carries the parent's URI as its action; with the x-coredata scheme a click
        // turns this summary into the parent's.
        appendDirect(parent->titleAndIconString(), m_textColor, m_regFont, parent->uriRepresentation().toString());
    } else if (task.hasChildren()) {
        for (const auto& sub : task.sortedSubtasks()) {
            // Any non-zero type is treated as a checklist entry. Such an entry gets its own icons
            // and an unlinked title, so it can be ticked here but not opened.
            const bool checklist = sub->type() != 0;
            const QString icon = checklist ? (sub->isCompleted() ? QStringLiteral("checklist_checked") : QStringLiteral("checklist_unchecked"))
                                           : (sub->isCompleted() ? QStringLiteral("completionButton_checked")
                                                                 : QStringLiteral("completionButton_unchecked"));
            const QString uri = sub->uriRepresentation().toString();
            appendIcon(icon, uri + QLatin1Char('?') + kCompletedQuery, true);
            QTextBlockFormat indent;
            indent.setIndent(1);
            // Indentation belongs to the block, so it must be set after the icon has started the
            // new line; set earlier, it would indent the line above.
            m_cursor->setBlockFormat(indent);
            appendDirect(QStringLiteral(" ") + sub->titleAndIconString(), m_textColor, m_titleFont, checklist ? QString() : uri);
        }
        // Together with the break appendLine makes before the date line, this leaves an empty line
        // below the subtasks.
        m_cursor->insertBlock();
    }

    const KRCalTask::DateLine dateLine = task.startDueDateDescriptionWithFontSize(m_regular, false, true, false);
    appendLine(dateLine.text, dateLine.color.isValid() ? dateLine.color : m_textColor, dateLine.font, kEditTimeLink);

    // Completion, or progress.
    if (task.isCompleted() && task.completedTime() < NSDateExtensions::distantFuture) {
        // Reached only with a completion time before distantFuture. A completed task without such
        // a time falls through to the progress test instead.
        const QString when = KRDateFormatterCacheController::sharedController().formatterForType(6)->stringFromTime(task.completedTime());
        appendLine(QStringLiteral("Completed on "), kDarkGrey, m_regFont);
        appendDirect(when, kDarkGrey, m_boldFont);
    } else if (const qint64 percent = task.percentComplete(); percent > 0) {
        // The end angle is part of the image name: 25 percent gives "progress:90", as 25 * 3.6 =
        // 90. The text after it then reads " 25% Complete" in English.
        appendIcon(QStringLiteral("progress:%1").arg(progressArcDegrees(percent)), {}, true);
        appendDirect(QStringLiteral(" %1% %2").arg(percent).arg(tr(QStringLiteral("Complete"))), kProgressColor,
                     fontOfSize(m_regular, true, true));
    }
    // A checklist item ends here without recurrence, project, alarms or notes, but still has to be
    // measured before returning.
    if (task.isChecklistItem()) {
        setText();
        return;
    }

    prepareRecurrence(task);

    // Project and context.
    const auto project = task.project();
    const auto context = task.context();
    // A missing project and the inbox are treated alike. When this is false, project is non-null,
    // which the title and colour lookups below rely on.
    const bool inInbox = !project || project->isInbox();
    // The line is dropped only when there is neither a real project nor a context. An inbox task
    // with a context still gets it, starting with "(No Project)".
    if (!(inInbox && !context)) {
        const QString name = inInbox ? tr(QStringLiteral("(No Project)")) : project->title();
        const QColor color = (!inInbox && project->color().isValid()) ? project->color() : m_textColor;
        if (project) {
            appendIcon(project->imageRepresentation(), {}, true);
            appendDirect(QStringLiteral(" ") + name, color, m_regFont);
        } else {
            appendLine(name, color, m_regFont);
        }
        // In any other task mode the context is left out, even when it was the sole reason for
        // showing this line.
        if (KRCalTask::taskMode() == 1 && !reminder) {
            appendDirect(QStringLiteral("   @"), m_textColor, m_boldFont);
            appendDirect(context ? context->title() : tr(QStringLiteral("(No Context)")), m_textColor, m_regFont);
        }
    }
    std::vector<QString> alarms;
    if (task.hasAlarm())
        for (const auto& a : task.alarms())
            alarms.push_back(kralarms::detailedDescription(*a));
    prepareAlarms(task, alarms);
    prepareURL(task);
    prepareTags(task);
    if (!reminder)
        prepareCalendar(task, true);
    prepareNotes(task);
    setText();
}

// ---- detail lines ----

void ItemSummary::prepareLocation(const KRCalCalendarItemProtocol& item, bool isTask)
{
    for (const auto& location : item.objectsForKey<KRLocation>(QStringLiteral("locations"))) {
        const QString title = location->title();
        // A title holding a link or phone number is left to the desktop's own detection.
        const QString link = DataDetector::containsData(title) ? QString() : kMapsLink;
        // The title is cut out of the description so it does not appear twice: title "Cafe" with
        // description "cafe", a newline and "5 Main St" leaves "5 Main St" after trimming.
        QString description = location->locationDescription();
        if (!description.isEmpty())
            description.remove(title, Qt::CaseInsensitive);
        description = description.trimmed();
        if (!title.isEmpty()) {
            appendIcon(QStringLiteral("location_icon"), {}, true);
            appendDirect(QStringLiteral(" ") + title, kDarkGrey, m_regFont, link);
        }
        if (isTask) {
            // For a beacon the word replaces both the proximity text and the description.
            if (location->beacon()) {
                appendLine(tr(QStringLiteral("iBeacon")), kDarkGrey, fontOfSize(10));
                continue;
            }
            // Zero means no proximity text, 1 reads as arriving, and any other value as leaving.
            if (const qint64 proximity = location->proximity(); proximity != 0) {
                QString text = tr(QStringLiteral("Notify when")) + QLatin1Char(' ')
                               + tr(proximity == 1 ? QStringLiteral("Arriving") : QStringLiteral("Leaving"));
                // The placeholder is filled after translation, so a translated phrase may put the
                // place anywhere in the sentence.
                text += QLatin1Char(' ') + tr(QStringLiteral("at %@")).replace(QStringLiteral("%@"), description);
                appendLine(text, kDarkGrey, fontOfSize(10), link);
                continue; // the description is used
            }
        }
        // Events, and tasks with neither beacon nor proximity, end here; an empty description adds
        // no line.
        appendLine(description, kDarkGrey, fontOfSize(12), link);
    }
}

void ItemSummary::prepareRecurrence(const KRCalCalendarItemProtocol& item)
{
    const auto* task = dynamic_cast<const KRCalTask*>(&item);
    const auto* event = dynamic_cast<const KRCalEvent*>(&item);
    // Checked before the rule is fetched, so a task that repeats with its parent shows this one
    // line and no rule or end date.
    if (task && task->recurrenceType() == 3) {
        appendLine(tr(QStringLiteral("Repeats With Parent")), kDarkGrey, m_smallFont);
        return;
    }
    const auto rule = task ? task->safeRecurrenceRule() : event ? event->safeRecurrenceRule() : nullptr;
    if (!rule)
        return;
    appendLine(rule->humanReadableDescription(), m_textColor, m_regFont);

    const DateFormatter* shortDate = KRDateFormatterCacheController::sharedController().formatterForType(3);
    QString begin, end;
    // Only events get a start date here; for a task the range holds at most the end.
    if (event)
        begin = tr(QStringLiteral("Begins %@")).replace(QStringLiteral("%@"), shortDate->stringFromTime(event->rootStartDate()));
    if (const auto ruleEnd = rule->recurrenceEnd()) {
        end = ruleEnd->usesEndDate()
                  ? tr(QStringLiteral("Ends %@")).replace(QStringLiteral("%@"), shortDate->stringFromTime(ruleEnd->endTime()))
                  : tr(QStringLiteral("Ends after %d occurrences")).replace(QStringLiteral("%d"), QString::number(ruleEnd->occurrenceCount()));
    }
    // The line separator breaks the line inside one block, keeping both dates in a single piece.
    // If one part is empty the concatenation is just the other, and if both are, appendLine adds
    // nothing.
    const QString range = !begin.isEmpty() && !end.isEmpty() ? begin + QChar::LineSeparator + end : begin + end;
    appendLine(range, kDarkGrey, m_smallFont);
}

void ItemSummary::prepareOrganizer(const KRCalEvent& event)
{
    // An event without attendees shows no organizer, even if one is set.
    if (!event.hasAttendee())
        return;
    const auto organizer = event.organizer();
    if (!organizer || organizer->commonName().isEmpty())
        return;
    appendLine(tr(QStringLiteral("Organizer")) + QStringLiteral(": "), m_textColor, m_boldFont);
    // Consumed without an action when clicked: the object is an attendee.
    appendDirect(organizer->commonName(), kDarkGrey, m_regFont, organizer->uriRepresentation().toString());
}

void ItemSummary::prepareTags(const KRCalCalendarItemProtocol& item)
{
    const auto tags = item.tags();
    bool first = true;
    for (const auto& tag : tags) {
        const QString title = tag->title();
        if (title.isEmpty())
            continue; // no double separators for untitled tags
        const QColor color = tag->color().isValid() ? tag->color() : m_textColor;
        if (first)
            appendLine(title, color, m_regFont);
        else
            appendDirect(QStringLiteral("   ") + title, color, m_regFont);
        // Cleared only after a titled tag, so that tag opens the line wherever it stands in the
        // list: titles "", "home" and "work" give "home   work" on one line.
        first = false;
    }
}

void ItemSummary::prepareAlarms(const KRCalCalendarItemProtocol& item, const std::vector<QString>& descriptions)
{
    if (!item.hasAlarm())
        return;
    // This break, plus the one made by the first icon, sets the alarms off with an empty line.
    m_cursor->insertBlock();
    for (const QString& text : descriptions) {
        // An alarm without a description shows its icon alone rather than a placeholder word.
        appendIcon(QStringLiteral("alarm_icon"), {}, true);
        if (!text.isEmpty())
            appendDirect(QStringLiteral(" ") + text, kBrown, m_regFont);
    }
}

// Inserts directly and not through appendLine, whose links always carry a private action; this one
// must reach the external branch of clickAt.
void ItemSummary::prepareURL(const KRCalCalendarItemProtocol& item)
{
    const QString text = item.url();
    if (text.isEmpty())
        return;
    if (!m_doc.isEmpty())
        m_cursor->insertBlock();
    QTextCharFormat f;
    f.setFont(m_regFont);
    f.setForeground(Qt::blue);
    const QUrl url(text, QUrl::StrictMode);
    // Text that is not a strict URL with a scheme is still shown in blue, but not as a link.
    if (url.isValid() && !url.scheme().isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(url.toString()); // an ordinary link: no private action
    }
    m_cursor->insertText(text, f);
}

void ItemSummary::prepareCalendar(const KRCalCalendarItemProtocol& item, bool isTask)
{
    const auto calendar = item.calendar();
    // The colour is required because it becomes part of the icon name, for example
    // "calendar_dot:#336699".
    if (!calendar || !calendar->color().isValid())
        return;
    QString name;
    if (isTask) {
        // A task line names the first sync account, not the calendar, with "None" when there is no
        // account or its name is empty.
        const auto accounts = calendar->syncAccounts();
        name = accounts.empty() ? QString() : accounts.front()->titleOrType();
        if (name.isEmpty())
            name = tr(QStringLiteral("None"));
    } else {
        name = m_isTravelEvent ? tr(QStringLiteral("TravelAssist")) : calendar->title();
    }
    appendIcon(QStringLiteral("calendar_dot:%1").arg(calendar->color().name()), {}, true);
    appendDirect(QStringLiteral(" ") + name, m_textColor, m_regFont);
}

void ItemSummary::prepareNotes(const KRCalCalendarItemProtocol& item)
{
    QString notes = item.notes();
    if (notes.isEmpty())
        return;
    // Cut before parsing, so for HTML notes the limit counts markup as well as visible text.
    if (notes.size() > kMaxNotesLength)
        notes.truncate(kMaxNotesLength); // huge notes: the start is enough for a summary
    if (!m_doc.isEmpty())
        m_cursor->insertBlock();
    if (item.hasHTMLNotes()) {
        // Parsed against this document, which loads no resource; anchors stay plain hrefs.
        m_cursor->insertFragment(QTextDocumentFragment::fromHtml(notes, &m_doc));
    } else {
        // insertText turns line feeds into new blocks, so plain notes keep their line structure.
        appendDirect(notes, m_textColor, m_regFont);
    }
}

// Lays the text out at the minimum width, then adds 15 to the width and 25 to the height and
// clamps both. A measured height of 590.4 becomes 591 + 25 = 616, which is over 600, so the
// popover is 600 high and scrolls. An ideal width of 200 becomes 215 and is raised to 275.
void ItemSummary::setText()
{
    // Set before measuring, since the margin is counted in the document's size.
    m_doc.setDocumentMargin(0);
    m_doc.setTextWidth(kMinWidth);
    const QSizeF measured = m_doc.size();
    const double w = std::ceil(m_doc.idealWidth()) + 15;
    const double h = std::ceil(measured.height()) + 25;
    m_size = QSizeF(std::max(kMinWidth, std::min(kMaxWidth, w)), std::min(kMaxHeight, h));
    m_scrolls = h > kMaxHeight; // shown from the top
}

// ---- clicks ----

int ItemSummary::positionOfAnchor(const QString& href, bool last) const
{
    // Walks the text in document order and returns the start of a matching fragment, a position
    // clickAt accepts.
    int found = -1;
    for (QTextBlock b = m_doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            // Compares the visible href and not the private action, so an anchor from HTML notes
            // with the same href matches too.
            if (frag.charFormat().anchorHref() == href) {
                if (!last)
                    return frag.position();
                found = frag.position();
            }
        }
    return found;
}

QTextCharFormat ItemSummary::formatAt(int position) const
{
    const QTextBlock block = m_doc.findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        // Half-open range: a fragment at 10 with length 5 covers 10 to 14, and 15 belongs to
        // whatever follows.
        if (position >= frag.position() && position < frag.position() + frag.length())
            return frag.charFormat();
    }
    // Positions outside the text or on a block's end land here. The default format is neither
    // anchor nor image, so clickAt answers NotOurs and a context menu is allowed.
    return {};
}

bool ItemSummary::allowsContextMenuAt(int position) const
{
    const QTextCharFormat f = formatAt(position);
    return !f.isAnchor() && !f.isImageFormat();
}

ItemSummary::LinkResult ItemSummary::clickAt(int position)
{
    const QTextCharFormat f = formatAt(position);
    if (!f.isAnchor())
        return LinkResult::NotOurs;
    const QString action = f.property(kActionProperty).toString();
    if (!action.isEmpty())
        return followOwnLink(action);
    // A link from notes or the item's link field: only ordinary schemes open, nothing else acts.
    const QUrl url(f.anchorHref(), QUrl::StrictMode);
    if (!url.isValid() || !kOpenableSchemes.contains(url.scheme().toLower()))
        return LinkResult::Refused;
    externalOpener()(url);
    return LinkResult::OpenedExternally;
}

ItemSummary::LinkResult ItemSummary::followOwnLink(const QString& link)
{
    // The scheme as written: URL parsing would lower its case ("editTime").
    const QString scheme = link.section(QLatin1Char(':'), 0, 0);
    // The colon test is needed because section() returns the whole string when there is no
    // separator, so a bare "star" would otherwise pass as a scheme.
    if (!link.contains(QLatin1Char(':')) || !isSchemeOurs(scheme))
        return LinkResult::NotOurs;
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (scheme == QStringLiteral("star")) {
        store->fetchObjectWithIDAndPerformBlock(m_id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* holder) {
            if (auto* task = dynamic_cast<KRCalTask*>(object.get())) {
                // Toggled before the rebuild so that the new text already shows the changed star.
                task->setFlagged(!task->flagged());
                prepareTask(*task, holder);
                (void)holder->saveChanges(); // the store logs its own failures
            }
        });
        return LinkResult::Handled;
    }
    if (scheme != QStringLiteral("x-coredata"))
        return LinkResult::Handled; // maps, editTime, participation: consumed, nothing happens

    const int query = link.indexOf(QLatin1Char('?'));
    const QUrl address(query < 0 ? link : link.left(query));
    if (!address.isValid())
        return LinkResult::Handled;
    // The cast yields null both for a missing object and for one that is not a task, such as an
    // organizer's attendee object.
    auto task = std::dynamic_pointer_cast<KRCalTask>(store->objectWithURI(address));
    if (!task)
        return LinkResult::Handled; // gone, an attendee or an attachment
    // Everything after the question mark must equal the constant; with any other query the click
    // opens the task instead of toggling it.
    if (query >= 0 && link.mid(query + 1) == kCompletedQuery) {
        task->setIsCompleted(!task->isCompleted());
        (void)store->saveChanges();
        // The toggled task is a subtask, while m_id still names the task on display, so that one
        // is fetched again and redrawn.
        rebuildShownTask();
        return LinkResult::Handled;
    }
    // Updated together with the text, so that a later star click or rebuild acts on the task now
    // shown.
    m_id = CorvaneID::CorvaneIDFromObject(task);
    prepareTask(*task, store);
    return LinkResult::Handled;
}

void ItemSummary::rebuildShownTask()
{
    // If the shown item is gone or is not a task, the current text stays as it is.
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        m_id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* holder) {
            if (auto* task = dynamic_cast<KRCalTask*>(object.get()))
                prepareTask(*task, holder);
        });
}

const QString SummaryActivity::kType KR_CONSTANT_LEVEL(0) = QStringLiteral("net.trelmont.corvane.view");
const QString SummaryActivity::kCorvaneIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("corvaneID");
const QString ItemSummary::kStarLink KR_CONSTANT_LEVEL(0) = QStringLiteral("star://");
const QString ItemSummary::kMapsLink KR_CONSTANT_LEVEL(0) = QStringLiteral("maps://");
const QString ItemSummary::kEditTimeLink KR_CONSTANT_LEVEL(0) = QStringLiteral("editTime://");
// Used both to build the subtask icon links and to recognise them in followOwnLink, which adds the
// question mark separately.
const QString ItemSummary::kCompletedQuery KR_CONSTANT_LEVEL(0) = QStringLiteral("action=completed");
