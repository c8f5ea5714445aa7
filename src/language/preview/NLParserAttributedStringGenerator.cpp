/*
 * Turns a typed sentence into a styled preview of the event or task it would make. processNLP
 * tells the two apart and strips a leading mark; the event or task method then parses the text and
 * appends its lines to a new document, mostly through addTitle. An event preview also looks for
 * conflicts in two passes: the first starts a fetch in the store, and its result comes back on the
 * main thread and calls the delegate with the same text, so that a second preview can print the
 * list. m_last and m_conflictingEvents carry the state between these passes, and task previews
 * leave them alone.
 */
#include "language/preview/NLParserAttributedStringGenerator.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/helpers/SharedHelpers.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "model/KRTag.h"
#include "model/NLEventParser.h"
#include "model/NLTaskParser.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "store/ManagedObjectExtensions.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextImageFormat>

namespace {

// Keys of the parse result read here.
const QString kDescription = QStringLiteral("description");
const QString kLocation = QStringLiteral("location");
const QString kStartDate = QStringLiteral("startDate");
const QString kStartDateHasTime = QStringLiteral("startDateHasTime");
const QString kEndDate = QStringLiteral("endDate");
const QString kRepeatFrequency = QStringLiteral("repeatFrequency");
const QString kRepeatInterval = QStringLiteral("repeatInterval");
const QString kCalendar = QStringLiteral("calendar");
const QString kTags = QStringLiteral("tags");
const QString kDueDate = QStringLiteral("dueDate");
const QString kDueDateHasTime = QStringLiteral("dueDateHasTime");
const QString kProject = QStringLiteral("project");
const QString kContext = QStringLiteral("context");

// Reminder access: entity type 1 (reminders), status 3 (authorized).
constexpr int kReminderEntityType = 1;
constexpr int kAuthorized = 3;

// Formatter types of the date-formatter cache.
enum FormatterType : uint32_t { ShortDate = 3, MediumDate = 4, MediumDateShortTime = 5, ShortDateShortTime = 6, ShortTime = 7 };

// This length and the next are in seconds: one hour and 23 hours.
constexpr qint64 kDefaultEventLength = 3600;
constexpr qint64 kLongestDefaultLength = 82800;
constexpr double kConflictHorizon = 86400; // events that ended longer ago are not checked
constexpr int kBusyStatusFree = 1;

QString formatted(uint32_t type, platform::TimeValue t)
{
    // Without a formatter the result is empty, and addTitle then leaves the whole line out.
    const DateFormatter* f = KRDateFormatterCacheController::sharedController().formatterForType(type);
    return f ? f->stringFromTime(t) : QString();
}

// Only the presence of a key counts, not its value. The first match wins, so a sentence with both
// breakfast and dinner gives 8.
std::optional<int> mealHour(const QVariantMap& parsed)
{
    if (parsed.contains(QStringLiteral("breakfast")))
        return 8;
    if (parsed.contains(QStringLiteral("lunch")))
        return 12;
    if (parsed.contains(QStringLiteral("dinner")))
        return 18;
    return std::nullopt;
}

QTextCharFormat fontFormat(const QFont& font, const std::optional<QColor>& color)
{
    QTextCharFormat f;
    f.setFont(font);
    // Without a colour the foreground stays unset, and the text takes the default colour of
    // whatever shows the document.
    if (color)
        f.setForeground(*color);
    return f;
}

QFont systemFont(int points, bool bold)
{
    QFont font;
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

void appendText(QTextDocument& document, const QString& text, const QTextCharFormat& format = {})
{
    QTextCursor cursor(&document);
    // Text goes in at the end each time, so the order of the calls is the order of the lines.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
}

// An empty QTextDocument still counts one character, its final paragraph separator.
bool isEmptyDocument(const QTextDocument& document) { return document.characterCount() <= 1; }

// An object of the class (sub-entities included) titled so, ignoring case; the typed text reaches
// the store only as an argument.
bool existsWithTitle(KRCalCalendarStore* store, const QString& className, const QString& title)
{
    // An empty title is answered without a query, so callers can pass on a value the parse did not
    // find.
    return store && !title.isEmpty() &&
           !store->objectsForFetchRequest(store->makeRequest(className, QStringLiteral("title ==[c] %@"), {title}, true, 1)).empty();
}

// A task default rule (KRCalTask::DefaultTimeHandler) applied to now; unset when it gives no date.
std::optional<platform::TimeValue> defaultTaskDate(const QString& key, platform::TimeValue now)
{
    const QVariant rule = krmodel::settingValue(key);
    if (rule.isValid() && rule.toInt() == KRTaskDueRule::None)
        return std::nullopt;
    // A setting that was never stored counts as Today; only a stored None switches the default
    // date off.
    const platform::TimeValue t = KRCalTask::DefaultTimeHandler(rule.isValid() ? rule.toInt() : KRTaskDueRule::Today, now);
    return platform::isNoDate(t) ? std::nullopt : std::optional(t);
}

} // namespace

NLParserAttributedStringGenerator::NLParserAttributedStringGenerator(QObject* parent)
    : QObject(parent), titleFont(systemFont(kLinePointSize, true)), valueFont(systemFont(kLinePointSize, false)),
      valueColor(QColor(Qt::darkGray))
{
}

QString NLParserAttributedStringGenerator::processNLP(const QString& text, bool& isTask)
{
    static const QStringList characterMarks{QStringLiteral("-"), QStringLiteral("."), QStringLiteral(" ")};
    // The blank at the end of each mark belongs to it: "tasks for today" does not match "task "
    // and goes on to the due date check.
    static const QStringList wordMarks{QStringLiteral("reminder "), QStringLiteral("todo "), QStringLiteral("task "),
                                       QStringLiteral("remind me to ")};
    isTask = true;
    for (const QString& mark : characterMarks)
        if (text.startsWith(mark))
            return text.mid(mark.size());
    for (const QString& mark : wordMarks)
        if (text.startsWith(mark, Qt::CaseInsensitive))
            return text.mid(mark.size());
    // The text is returned whole here, since the due phrase is no mark and the task parse still
    // has to read it.
    isTask = hasDueDate(text);
    return text;
}

// "Buy bread due today": a due date written after the title makes the sentence a task.
bool NLParserAttributedStringGenerator::hasDueDate(const QString& text)
{
    // Wants a character other than a blank on both sides of "due": "Buy bread due today" matches,
    // while "due today" alone has no title before it and does not.
    static const QRegularExpression dueWord(QStringLiteral("\\S\\s+due\\s+\\S"), QRegularExpression::CaseInsensitiveOption);
    // The plain search comes first so that most sentences skip the pattern and the parse.
    if (!text.contains(QLatin1String("due"), Qt::CaseInsensitive) || !dueWord.match(text).hasMatch())
        return false;
    const auto parser = NLTaskParser::currentLanguageParser();
    // The pattern alone is not enough: "Pay the due amount" matches it too. The sentence is a task
    // only if the parser finds a due date.
    return parser && parser->parseText(text).contains(kDueDate);
}

void NLParserAttributedStringGenerator::addTitle(const QString& title, const QString& value, QTextDocument& document) const
{
    // An empty value writes nothing, not even the title, so callers need not check whether the
    // parse found one.
    if (value.isEmpty())
        return;
    if (!title.isEmpty()) {
        if (!isEmptyDocument(document))
            appendText(document, QStringLiteral("\n"));
        appendText(document, title + QStringLiteral(": "), fontFormat(titleFont, titleColor));
        if (valuesOnNewLine)
            appendText(document, QStringLiteral("\n"));
    } else {
        // A value without a title, such as an untitled conflicting event, still starts a line of
        // its own.
        appendText(document, QStringLiteral("\n"));
    }
    appendText(document, (valuesOnNewLine ? QString() : QStringLiteral(" ")) + value, fontFormat(valueFont, valueColor));
}

void NLParserAttributedStringGenerator::addRepeatLine(const QVariantMap& parsed, QTextDocument& document) const
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!parsed.contains(kRepeatFrequency) || !store)
        return;
    // A scratch rule for its description; it never reaches a save.
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    if (!rule)
        return;
    // A frequency without an interval counts as every 1 unit.
    rule->setFromParsedFrequency(parsed.value(kRepeatFrequency).toInt(), parsed.value(kRepeatInterval, 1).toInt());
    addTitle(localized(QStringLiteral("Repeat")), rule->humanReadableDescription(), document);
    // The rule is deleted only after its description has been read. A return added between the
    // insert and this line would leave the scratch rule in the store.
    store->deleteObject(rule);
}

void NLParserAttributedStringGenerator::addCalendarLine(const QVariantMap& parsed, QTextDocument& document) const
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    std::shared_ptr<KRCalCalendar> calendar;
    if (const QString name = parsed.value(kCalendar).toString(); !name.isEmpty()) {
        // The typed name reaches the store only as an argument.
        const auto found = store->fetchObjects<KRCalCalendar>(QStringLiteral("title ==[c] %@"), {name}, true, 1);
        // A typed name that matches no calendar gives no line at all. The default calendar stands
        // in only when no name was typed.
        calendar = found.empty() ? nullptr : found.front();
    } else {
        calendar = store->defaultEventCalendar();
    }
    if (!calendar)
        return;
    // The image has twice the pixels, and the ratio of 2 lets the painter keep working in logical
    // units. The square stays sharp on dense screens while its size in the text is still
    // kCalendarSquare.
    QImage square(kCalendarSquare * 2, kCalendarSquare * 2, QImage::Format_ARGB32_Premultiplied);
    square.setDevicePixelRatio(2);
    square.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is handed to the document; an image
        // should not be shared while a painter is active on it.
        QPainter painter(&square);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, kCalendarSquare, kCalendarSquare), kCalendarSquareRadius, kCalendarSquareRadius);
        painter.fillPath(path, calendar->color());
    }
    const QString resource = QStringLiteral("calendar-square");
    // The text image below finds its pixels by this name, so both places must use the same string.
    // The resource belongs to this one document, which is why each preview can reuse the name with
    // another colour.
    document.addResource(QTextDocument::ImageResource, QUrl(resource), square);
    appendText(document, QStringLiteral("\n"));
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    QTextImageFormat image;
    image.setName(resource);
    image.setWidth(kCalendarSquare);
    image.setHeight(kCalendarSquare);
    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(image);
    QTextCharFormat name = fontFormat(titleFont, QColor(Qt::black));
    // The cursor stands behind the image after the insert, so the title follows it on the same
    // line.
    cursor.insertText(QStringLiteral(" ") + calendar->title(), name);
}

std::unique_ptr<KRStyledTextDocument> NLParserAttributedStringGenerator::attributedStringForEventNLPString(const QString& text)
{
    auto document = std::make_unique<KRStyledTextDocument>();

    // Phase 1: the parse, on the preferred day.
    QVariantMap parsed;
    if (const auto parser = NLEventParser::currentLanguageParser()) {
        // The preferred day is set for this one parse and cleared right after, so a later use of
        // the same parser object does not inherit it.
        parser->setPreferredDate(preferredDate);
        parsed = parser->parseText(text);
        parser->setPreferredDate(std::nullopt);
    }

    // Phase 2: title and place.
    const QString description = parsed.value(kDescription).toString();
    // With no parser, or no description found, the typed text itself becomes the title.
    appendText(*document, description.isEmpty() ? text : description, fontFormat(systemFont(kTitlePointSize, true), std::nullopt));
    addTitle(localized(QStringLiteral("Location")), parsed.value(kLocation).toString(), *document);

    // Phase 3: start and end, as the item made from the text will have them.
    const platform::TimeValue now = platform::currentTime();
    const auto meal = mealHour(parsed);
    // A missing flag counts as "has a time"; only an explicit false makes the start a day alone.
    // The task preview reads its flags the other way round: there a missing flag means no time.
    bool startHasTime = !(parsed.contains(kStartDateHasTime) && !parsed.value(kStartDateHasTime).toBool());
    platform::TimeValue start;
    if (parsed.contains(kStartDate))
        start = parsed.value(kStartDate).toDouble();
    else if (meal)
        start = preferredDate.value_or(now);
    else
        start = defaultStartTimeForDay(defaultTimeZone(), preferredDate.value_or(now));
    // A parsed day without a time takes the hour of the meal: "dinner" gives 18:00. The flag is
    // then raised so that the format below shows the hour.
    if (!startHasTime && meal) {
        start = NSDateExtensions::dateUsingHour(start, *meal, 0, 0);
        startHasTime = true;
    }
    // The end is printed with this format too, so a start without a time hides the time of both.
    const uint32_t format = valuesOnNewLine ? (startHasTime ? ShortDateShortTime : ShortDate) : (startHasTime ? MediumDateShortTime : MediumDate);
    addTitle(localized(QStringLiteral("Starts")), formatted(format, start), *document);
    platform::TimeValue end;
    if (parsed.contains(kEndDate)) {
        end = parsed.value(kEndDate).toDouble();
    } else {
        // isValid tells a setting that was never stored from a stored number; only the first gives
        // the default hour.
        qint64 length = KRDefaultKeys::sharedGroupDefaults().objectForKey(KRDefaultKeys::KRDefaultNewEventDuration).isValid()
            ? KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRDefaultNewEventDuration)
            : kDefaultEventLength;
        // Too long a setting is replaced, not cut: 90000 seconds gives 3600, not 82800.
        if (length > kLongestDefaultLength)
            length = kDefaultEventLength;
        end = start + double(length);
    }
    addTitle(localized(QStringLiteral("Ends")), formatted(format, end), *document);

    // Phase 4: repeat, calendar, tags.
    addRepeatLine(parsed, *document);
    addCalendarLine(parsed, *document);
    // Tags are shown as typed, without a look in the store; the task preview shows only those that
    // exist.
    addTitle(localized(QStringLiteral("Tag")), parsed.value(kTags).toString(), *document);

    // Phase 5: conflicts.
    handleConflicts(text, Window{start, end}, *document);
    return document;
}

// Called at the end of each event preview, with two outcomes. For a new window it forgets the old
// list, records the window and may start a fetch, but prints nothing. For the window seen last it
// prints the list that deliverConflicts stored, if there is one. So a preview for 10:00 to 11:00
// starts the fetch, and the next one with the same times shows the result.
void NLParserAttributedStringGenerator::handleConflicts(const QString& text, Window shown, QTextDocument& document)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // The same window never starts another fetch. Without this the delegate's new preview would
    // fetch again, deliver again and go round without end.
    if (m_last && *m_last == shown) {
        if (m_conflictingEvents.isEmpty())
            return;
        if (!isEmptyDocument(document))
            appendText(document, QStringLiteral("\n"));
        appendText(document, localized(QStringLiteral("Conflicting Events")) + QStringLiteral(": "), fontFormat(systemFont(kLinePointSize, true), QColor(Qt::red)));
        for (const QVariantMap& event : m_conflictingEvents) {
            const platform::TimeValue s = event.value(QStringLiteral("startDateInternal")).toDouble();
            const platform::TimeValue e = event.value(QStringLiteral("endDateInternal")).toDouble();
            // The date is left out where it is plain from the context. The start is compared with
            // the shown start, the end with the event's own start: an event from 23:00 to 01:00 on
            // the shown day prints the start as a time and the end with its date.
            const QString startText = formatted(isSameDayInDefaultTimeZone(s, shown.start) ? ShortTime : ShortDateShortTime, s);
            const QString endText = formatted(isSameDayInDefaultTimeZone(e, s) ? ShortTime : ShortDateShortTime, e);
            addTitle(event.value(QStringLiteral("title")).toString(), QStringLiteral("%1 - %2").arg(startText, endText), document);
        }
        return;
    }

    // Other dates: the old list is no longer true; a fetch for the new window may follow.
    m_conflictingEvents.clear();
    // Must be set before the fetch begins, because deliverConflicts accepts only a result whose
    // window equals it.
    m_last = shown;
    const bool checking = KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KRConflictCheckingEnabled);
    // One second is taken off each end so that events which merely touch the window stay out: for
    // 10:00 to 11:00 the search runs from 10:00:01 to 10:59:59, and an event ending at 10:00 lies
    // before it.
    const platform::TimeValue from = shown.start + 1;
    const platform::TimeValue to = shown.end - 1;
    if (!checking || !store || platform::currentTime() - to > kConflictHorizon)
        return;
    // The generator may be destroyed while the fetch runs. The guarded pointer is only carried
    // through the block and becomes null in that case.
    QPointer<NLParserAttributedStringGenerator> self(this);
    // Works on temp, the store handed to the block, and passes on property maps instead of model
    // objects, so nothing tied to temp is used on the main thread.
    store->performBlock([self, text, shown, from, to](KRCalCalendarStore* temp) {
        QList<QVariantMap> found;
        for (const auto& object : temp->eventsAndOccurrencesForFetchRequest(temp->eventFetchRequestWithStartDate(from, to))) {
            const auto* event = dynamic_cast<const KRCalEvent*>(object.get());
            const auto calendar = event ? event->calendar() : nullptr;
            // Skips events that do not block time: all-day ones, those marked free, and those
            // whose calendar is missing or opts out. The null checks must stay ahead of the calls
            // on event and calendar.
            if (!event || event->isAllDay() || event->busyStatus() == kBusyStatusFree || !calendar || !calendar->allowConflictChecking())
                continue;
            // handleConflicts later reads "title", "startDateInternal" and "endDateInternal" from
            // these maps, so those keys have to stay in them.
            found.append(ManagedObjectExtensions::dictionaryRepresentationWithRelatedProperties(*object, false));
        }
        // The generator is read on the main thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text, shown, found] {
                // This runs from the event loop some time after the fetch, so the pointer has to
                // be tested here and not when the call is queued.
                if (self)
                    self->deliverConflicts(text, shown, found);
            },
            Qt::QueuedConnection);
    });
}

void NLParserAttributedStringGenerator::deliverConflicts(const QString& text, Window window, QList<QVariantMap> events)
{
    // A list for a window no longer shown is stale; without a delegate nobody renders it.
    if (!m_delegate || !m_last || !(*m_last == window))
        return;
    // The list is stored before the delegate is called, since the delegate may build the preview
    // again at once and handleConflicts then reads it. An empty list is delivered as well.
    m_conflictingEvents = std::move(events);
    m_delegate(text);
}

// Writes the first line of a task preview. No line break is put in front, so it has to run while
// the document is still empty.
void NLParserAttributedStringGenerator::startTaskWithTitle(const QString& title, QTextDocument& document) const
{
    const int side = kTaskButtonHeight;
    QImage button(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
    button.setDevicePixelRatio(2);
    button.fill(Qt::transparent);
    {
        QPainter painter(&button);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(Qt::gray), 1.5));
        // The circle is inset by 1 because the pen is 1.5 wide and reaches 0.75 beyond the
        // outline; at the very edge it would be clipped.
        painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    }
    const QString resource = QStringLiteral("completionButton_unchecked");
    document.addResource(QTextDocument::ImageResource, QUrl(resource), button);
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    QTextImageFormat image;
    image.setName(resource);
    // Width and height are logical units, half the pixel size of the image.
    image.setWidth(side);
    image.setHeight(side);
    cursor.insertImage(image);
    cursor.insertText(QStringLiteral(" ") + title, fontFormat(systemFont(kTitlePointSize, true), QColor(Qt::black)));
}

void NLParserAttributedStringGenerator::addTaskOwnerLines(const QVariantMap& parsed, bool reminderMode,
                                                          const std::shared_ptr<KRCalCalendar>& calendar, QTextDocument& document) const
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    // Project: the typed one, else where a new task would go.
    QString project = parsed.value(kProject).toString();
    // A typed project that does not exist gives no line, and no fallback either, as the fallback
    // is only for an empty name.
    bool projectExists = existsWithTitle(store, QStringLiteral("KRProject"), project);
    if (project.isEmpty()) {
        std::shared_ptr<KRCoreCalCalendarItemProtocol> fallback;
        if (reminderMode) {
            fallback = ::EventKitController::defaultEKProjectUsingStore(store);
        } else {
            // Takes the default folder of the first account that needs folders and has one. An
            // account that needs folders but has none is passed over.
            if (calendar)
                for (const auto& account : calendar->syncAccounts())
                    if (KRSyncCapabilities::has(*account, KRSyncCapabilities::TasksNeedFolder))
                        if ((fallback = account->defaultFolder()))
                            break;
            // The project from the settings comes last. An address that leads to no object, or to
            // one of another type, leaves fallback null and the line out.
            if (!fallback)
                if (const QString uri = krmodel::stringSetting(KRDefaultKeys::KRDefaultProjectTasks); !uri.isEmpty())
                    fallback = std::dynamic_pointer_cast<KRCoreCalCalendarItemProtocol>(store->objectWithURI(uri));
        }
        if (fallback) {
            project = reminderMode ? fallback->title() : fallback->titleAndIconString();
            // The fallback is an object already in hand, so its title needs no lookup. That
            // matters for titleAndIconString, whose text may differ from the stored title.
            projectExists = true;
        }
    }
    if (projectExists)
        addTitle(localized(QStringLiteral("Project")), project, document);

    // A reminder preview shows no context or tags, even if they were typed.
    if (!reminderMode) {
        const QString context = parsed.value(kContext).toString();
        if (existsWithTitle(store, QStringLiteral("KRContext"), context))
            addTitle(localized(QStringLiteral("Context")), context, document);
        QStringList tags;
        // Pieces are trimmed before the lookup, and unknown or blank ones are dropped. With only
        // "home" in the store, "home, , garden" leaves "home"; if nothing is left, the joined text
        // is empty and addTitle writes no line.
        for (const QString& piece : parsed.value(kTags).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (existsWithTitle(store, QStringLiteral("KRTag"), piece.trimmed()))
                tags << piece.trimmed();
        addTitle(localized(QStringLiteral("Tag")), tags.join(QStringLiteral(", ")), document);
    }
    // The internal calendar gets no account line, and neither does a null one, which is what
    // reminder mode passes.
    if (calendar && !std::dynamic_pointer_cast<KRInternalCalendar>(calendar))
        addTitle(localized(QStringLiteral("Sync Account")), calendar->title(), document);
}

std::unique_ptr<KRStyledTextDocument> NLParserAttributedStringGenerator::attributedStringForTaskNLPString(const QString& text)
{
    auto document = std::make_unique<KRStyledTextDocument>();
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    const platform::TimeValue now = platform::currentTime();

    // Phase 1: the parse, on the preferred day (today without one).
    QVariantMap parsed;
    if (const auto parser = NLTaskParser::currentLanguageParser()) {
        // Unlike the event preview, this always sets a day, falling back to now, and clears it
        // after the parse.
        parser->setPreferredDate(preferredDate.value_or(now));
        parsed = parser->parseText(text);
        parser->setPreferredDate(std::nullopt);
    }
    const QString description = parsed.value(kDescription).toString();
    startTaskWithTitle(description.isEmpty() ? text : description, *document);

    // Phase 2: where the task goes.
    const bool reminderMode = ::EventKitController::currentAuthorizationStatusForEntityType(kReminderEntityType) == kAuthorized &&
                              ::EventKitController::enabledReminders() && KRCalTask::newTasksAreReminders();
    // A reminder goes to the built-in reminder calendar, which shows no account line: it is not
    // looked up (that would insert it on first use).
    std::shared_ptr<KRCalCalendar> calendar;
    if (store && !reminderMode)
        calendar = store->defaultTaskCalendar();

    // Phase 3: start and due, as the task made from the text will have them.
    const auto meal = mealHour(parsed);
    const bool hasParsedStart = parsed.contains(kStartDate);
    std::optional<platform::TimeValue> start;
    if (hasParsedStart) {
        // A missing time flag reads as false here, so the meal's hour then replaces the time of
        // the parsed start.
        start = parsed.value(kStartDate).toDouble();
        if (!parsed.value(kStartDateHasTime).toBool() && meal)
            start = NSDateExtensions::dateUsingHour(*start, *meal, 0, 0);
    } else {
        start = defaultTaskDate(KRDefaultKeys::KRTaskDefaultStartDate2, now);
    }
    std::optional<platform::TimeValue> due;
    bool dueHasTime = false;
    QVariant dueValue = parsed.value(kDueDate);
    // A meal without a due date makes the task due today: "lunch" with no start starts from now
    // and is moved to 12:00 below.
    if (!dueValue.isValid() && meal)
        dueValue = now;
    if (dueValue.isValid()) {
        due = dueValue.toDouble();
        dueHasTime = parsed.value(kDueDateHasTime).toBool();
        // The meal's hour goes to the due date only if no start was parsed and the due date has no
        // time of its own.
        if (!dueHasTime && meal && !hasParsedStart) {
            due = NSDateExtensions::dateUsingHour(*due, *meal, 0, 0);
            dueHasTime = true;
        }
    } else {
        // A due date from the default rule leaves dueHasTime false, so it is printed as a date
        // alone.
        due = defaultTaskDate(KRDefaultKeys::KRTaskDefaultDates, now);
    }
    // One formatter for both, chosen by the due's time.
    const uint32_t format = valuesOnNewLine ? ShortDate : (dueHasTime ? MediumDateShortTime : MediumDate);
    if (start)
        addTitle(localized(QStringLiteral("Starts")), formatted(format, *start), *document);
    // A due date that is still unset, because the default rule gives none, leaves the line out.
    if (due)
        addTitle(localized(QStringLiteral("Due")), formatted(format, *due), *document);

    // Phase 4: repeat, place, project, context, tags, account.
    addRepeatLine(parsed, *document);
    addTitle(localized(QStringLiteral("Location")), parsed.value(kLocation).toString(), *document);
    addTaskOwnerLines(parsed, reminderMode, calendar, *document);
    return document;
}
