/*
 * Reads the standard iCalendar properties into value objects, writes them back as new libical
 * properties and archives them by key. A reader copies the value and then the parameters; a writer
 * builds the bare property and adds parameters last, through shared helpers for the text,
 * enumerated and single-value families. The code also wraps libical's parser, giving request
 * status texts an owner straight after the parse, and cuts a large calendar into smaller ones that
 * can be parsed separately. Texts handed to libical for request statuses come from a pool shared
 * by the whole process and guarded by a mutex.
 */
#include "icalendar/ICProperties.h"

#include <QDebug>
#include <QMutex>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>

namespace icutil {
// Strict parsing turns a malformed text, such as one with a blank inside, into an empty URL, so
// callers can test isEmpty for both absent and malformed input.
QUrl urlFromText(const QString& text)
{
    if (text.isEmpty())
        return {};
    QUrl u(text, QUrl::StrictMode);
    return u.isValid() ? u : QUrl();
}

// Keeps the spelling that was read as long as it still stands for the same URL, so reading and
// writing does not change how it is encoded. Once url has been changed, or when no text was kept,
// the fully encoded form is written.
QString urlTextForWriting(const QUrl& url, const QString& asRead)
{
    if (!asRead.isEmpty() && QUrl(asRead, QUrl::StrictMode) == url)
        return asRead;
    return url.toString(QUrl::FullyEncoded);
}
} // namespace icutil

namespace {

// The result is a temporary: a constData pointer taken from it holds only until the end of the
// full expression. Pass it straight to libical and do not store it.
QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

// The text properties' shared tail: their LANGUAGE and extension parameters.
icalproperty* withLanguageAndXParameters(icalproperty* p, const QString& language, const ICXParameterList& xParameters)
{
    // A null language adds no parameter; an empty one does.
    if (!language.isNull())
        icalproperty_add_parameter(p, icalparameter_new_language(utf8(language).constData()));
    icutil::addXParameters(p, xParameters);
    return p;
}

void logUnknownParameter(const QString& cls, icalparameter* param)
{
    qInfo("%s: unknown parameter type found: %s", qPrintable(cls), qPrintable(icutil::parameterKindName(param)));
}

// A copy of a text that lives as long as the process. libical keeps a request status's text
// pointers as it is given them and never frees them, and the property may outlive any object of
// ours, so those texts come from here. The pool grows only by texts it has not seen; request
// statuses are few and repeat.
const char* lastingText(const QByteArray& text)
{
    static QMutex mutex;
    static std::unordered_set<std::string> pool; // guarded by mutex; nodes never move
    QMutexLocker lock(&mutex);
    // Emplace returns the entry already there when the text is known, so equal texts share one
    // pointer. Callers must neither write through it nor free it.
    return pool.emplace(text.constData(), size_t(text.size())).first->c_str();
}

// A walk with a stack of its own: a tree as deep as its text allows must not use up the thread's.
void collectRequestStatuses(icalcomponent* root, std::vector<icalproperty*>& out)
{
    std::vector<icalcomponent*> pending{root};
    while (!pending.empty()) {
        icalcomponent* c = pending.back();
        pending.pop_back();
        // The walk takes the component's properties as a copied list and only afterwards steps
        // through its children.
        for (icalproperty* p : icutil::propertiesOf(c, ICAL_REQUESTSTATUS_PROPERTY))
            out.push_back(p);
        // Marks where this component's children begin on the stack. Children A, B, C are pushed in
        // that order and reversed to C, B, A, so that A is popped next and its whole subtree comes
        // before B.
        const size_t firstChild = pending.size();
        for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); sub;
             sub = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
            pending.push_back(sub);
        // Children in their text order, as the recursion met them.
        std::reverse(pending.begin() + qsizetype(firstChild), pending.end());
    }
}

// libical's parser puts each request status's extra data in its ring of temporary buffers,
// which frees the oldest of them after 2500 more; any later use of that ring (reading other
// properties included) can free it before it is read.
constexpr size_t kRequestStatusesTheRingKeeps = 2000;

// Moves the extra data of the request statuses out of libical's ring into buffers that the caller
// owns, and points the values at them. It must run right after the parse, before other calls use
// the ring. The tree then depends on texts, which has to live as long as the tree does.
void keepRequestStatusTexts(icalcomponent* root, std::vector<std::unique_ptr<char[]>>& texts)
{
    std::vector<icalproperty*> statuses;
    collectRequestStatuses(root, statuses);
    // The count stands in for a check of the pointers, which cannot be tested themselves. The
    // limit of 2000 leaves 500 of the ring's 2500 places for its other uses; with 2001 statuses
    // the extra data of the whole text is dropped.
    const bool textsAlive = statuses.size() <= kRequestStatusesTheRingKeeps;
    if (!textsAlive)
        qWarning("iCalendar: %zu request statuses in one text; their extra data is dropped.", statuses.size());
    for (icalproperty* p : statuses) {
        icalvalue* v = icalproperty_get_value(p);
        if (!v)
            continue;
        icalreqstattype st = icalvalue_get_requeststatus(v);
        if (textsAlive && st.debug) {
            // One byte more for the terminating zero, which memcpy copies along.
            const size_t size = strlen(st.debug) + 1;
            texts.push_back(std::make_unique<char[]>(size));
            memcpy(texts.back().get(), st.debug, size);
            // The pointer stays good when the vector grows, because growing moves the unique_ptr
            // objects and not the arrays they own.
            st.debug = texts.back().get();
        } else {
            // Null instead of a pointer into a buffer that may already be freed; the reader then
            // keeps its empty default.
            st.debug = nullptr;
        }
        // st is a copy of the value's structure, so the new pointer takes effect only when it is
        // set back.
        icalvalue_set_requeststatus(v, st);
    }
}

} // namespace

// The text behind an enumerated value that libical knows just as its extension constant. Null when
// the property, its value or that text is absent.
QString icutil::extensionValueText(icalproperty* p)
{
    icalvalue* v = p ? icalproperty_get_value(p) : nullptr;
    return v ? ICObject::charToString(icalvalue_get_x(v)) : QString();
}

icalproperty* icutil::newExtensionValueProperty(icalproperty_kind kind, const QString& text)
{
    // Without a text there is nothing to write for the extension constant, so no property is made.
    if (text.isEmpty())
        return nullptr;
    // libical keeps text that names none of its constants as the value's extension text.
    icalvalue* v = icalvalue_new_from_string(icalproperty_kind_to_value_kind(kind), utf8(text).constData());
    if (!v)
        return nullptr;
    icalproperty* p = icalproperty_new(kind);
    // The property takes over v, so v must not be freed here.
    icalproperty_set_value(p, v);
    return p;
}

icutil::ParsedText icutil::parseText(const char* text)
{
    ParsedText parsed;
    // The root is null when libical returns no component; the list of texts then stays empty.
    parsed.root.reset(icalparser_parse_string(text));
    // Nothing may come between the parse and this call, as the parser's temporary buffers can be
    // reused by later libical calls. The result has to be kept together: values in the tree point
    // into requestStatusTexts.
    if (parsed.root)
        keepRequestStatusTexts(parsed.root.get(), parsed.requestStatusTexts);
    return parsed;
}

namespace {

// Below this a calendar is parsed in one go: threads cost more than they save.
constexpr qsizetype kPiecewiseParseBytes = qsizetype(1) << 20;
// Upper bound on the pieces, however many processors there are.
constexpr unsigned kMaxParsePieces = 4;

bool lineStartsWith(const char* line, const char* end, const char* word)
{
    // The length is checked before comparing, so a short last line is not read past its end. Case
    // is ignored, so "begin:" counts as well.
    const size_t n = strlen(word);
    return size_t(end - line) >= n && qstrnicmp(line, word, n) == 0;
}

// Offsets of the lines where the VCALENDAR's own subcomponents begin, when the text is exactly
// one VCALENDAR whose BEGIN and END lines pair up; nothing otherwise (the text is then parsed
// whole, so libical alone judges anything unusual). Folded lines start with a blank and are
// never taken for BEGIN or END.
std::vector<qsizetype> subcomponentStarts(const QByteArray& text)
{
    std::vector<qsizetype> starts;
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    // The number of components open before the current line. For a calendar with an event that
    // holds an alarm, BEGIN:VCALENDAR is met at depth 0, BEGIN:VEVENT at depth 1 and BEGIN:VALARM
    // at depth 2; just the one at depth 1 is recorded.
    int depth = 0;
    bool calendarSeen = false;
    bool calendarEnded = false;
    for (const char* line = begin; line < end;) {
        // The last line may lack its line end; it then runs to the end of the text.
        const char* next = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
        next = next ? next + 1 : end;
        const bool isBegin = lineStartsWith(line, next, "BEGIN:");
        const bool isEnd = !isBegin && lineStartsWith(line, next, "END:");
        // After the calendar's END just blank lines are accepted. A second calendar or other text
        // gives the empty result.
        if (calendarEnded) {
            if (std::any_of(line, next, [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; }))
                return {};
        } else if (isBegin) {
            if (depth == 0) {
                // The first BEGIN must open a VCALENDAR. A text that starts with another component
                // is left to the whole parse.
                if (calendarSeen || !lineStartsWith(line, next, "BEGIN:VCALENDAR"))
                    return {};
                calendarSeen = true;
            } else if (depth == 1) {
                // Stored as an offset to the first byte of the BEGIN line, so a cut made there
                // falls between two lines.
                starts.push_back(line - begin);
            }
            ++depth;
        } else if (isEnd) {
            // An END without an open component takes depth below zero, and the text is then not
            // split.
            if (--depth < 0)
                return {};
            // Depth 0 after an END means that the calendar itself was closed.
            calendarEnded = depth == 0;
        } else if (depth == 0 && std::any_of(line, next, [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; })) {
            // Text in front of the calendar, a byte order mark included, also rules out splitting.
            return {};
        }
        line = next;
    }
    // An empty or cut-off text ends here, with the calendar not closed.
    if (!calendarEnded)
        return {};
    return starts;
}

} // namespace

// Cuts one large calendar into up to four complete calendars of about equal size. An empty result
// means that the text is to be parsed as a whole: it is small, has an unusual form, has fewer than
// two subcomponents, or the machine offers a single thread.
std::vector<QByteArray> icutil::calendarPieces(const QByteArray& text)
{
    // hardware_concurrency may return 0 when it does not know the count; that is taken as 1 and so
    // leads to no splitting.
    const unsigned threads = std::min(kMaxParsePieces, std::max(1u, std::thread::hardware_concurrency()));
    if (text.size() < kPiecewiseParseBytes || threads < 2)
        return {};
    const std::vector<qsizetype> starts = subcomponentStarts(text);
    if (starts.size() < 2)
        return {};

    // Phase 1: cut points at the subcomponent starts nearest to equal shares of the text.
    std::vector<qsizetype> cuts;
    for (unsigned i = 1; i < threads; ++i) {
        // With four threads and a text of 8,000,000 bytes the wanted offsets are 2,000,000,
        // 4,000,000 and 6,000,000.
        const qsizetype wanted = text.size() * qsizetype(i) / qsizetype(threads);
        // Finds the first subcomponent that begins at or after the wanted offset, so a piece may
        // run past its share by the rest of one subcomponent.
        const auto it = std::lower_bound(starts.begin(), starts.end(), wanted);
        // When one subcomponent spans several shares, the same start is found again, and it is
        // skipped. The cuts therefore rise strictly and there may be fewer pieces than threads.
        if (it != starts.end() && (cuts.empty() || *it > cuts.back()))
            cuts.push_back(*it);
    }
    // Happens when the subcomponents all begin before the first wanted offset, as with a very long
    // last one.
    if (cuts.empty())
        return {};

    // Phase 2: each piece a calendar of its own; the first keeps the text's head, the last its END.
    static const QByteArray kOpen = QByteArrayLiteral("BEGIN:VCALENDAR\r\n");
    static const QByteArray kClose = QByteArrayLiteral("END:VCALENDAR\r\n");
    std::vector<QByteArray> pieces;
    // The number of pieces is one more than the number of cuts: piece i runs from cut i-1 to cut
    // i, with the start and end of the text as outer bounds.
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const qsizetype from = i == 0 ? 0 : cuts[i - 1];
        const qsizetype to = i == cuts.size() ? text.size() : cuts[i];
        QByteArray piece;
        // Reserves the full size at once, so that adding the wrapper lines does not copy the piece
        // again.
        piece.reserve(to - from + kOpen.size() + kClose.size());
        // Later pieces open with a bare BEGIN line. Calendar properties from the head of the text,
        // and a VTIMEZONE, are not repeated; they are found just in the piece where their text
        // fell.
        if (i > 0)
            piece += kOpen;
        piece += QByteArrayView(text.constData() + from, to - from);
        // The next cut is the start of a line, so the added END begins on a line of its own.
        if (i < cuts.size())
            piece += kClose;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// ---- text family

void ICTextProperty::readParameters(icalproperty* p, bool altrep)
{
    // Shared parameter reader of the text properties. The altrep argument says whether the
    // property takes an ALTREP; where it does not, ALTREP is logged like other unexpected
    // parameters. Values are added to the object's fields, so it is meant to run once on a new
    // object.
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        switch (icalparameter_isa(param)) {
        case ICAL_X_PARAMETER:
            xParameters.push_back(ICXParameter::parameterWithIcalparameter(param));
            break;
        case ICAL_LANGUAGE_PARAMETER:
            language = charToString(icalparameter_get_language(param));
            break;
        case ICAL_ALTREP_PARAMETER:
            if (altrep) {
                // Both forms are kept: the text for writing it back unchanged, and the URL for
                // use. With a malformed text the URL is empty, and newIcalproperty then writes no
                // ALTREP.
                alternateRepresentationText = charToString(icalparameter_get_altrep(param));
                alternateRepresentation = icutil::urlFromText(alternateRepresentationText);
                break;
            }
            [[fallthrough]];
        default:
            logUnknownParameter(className(), param);
        }
    }
}

// The common writer of the text properties: textValue and newBareProperty supply the text and the
// kind of property, and the parameters are added here. A null text gives no property, while an
// empty text gives one with an empty value.
icalproperty* ICTextProperty::newIcalproperty() const
{
    const QString& text = textValue();
    if (text.isNull())
        return nullptr;
    icalproperty* p = newBareProperty(utf8(text).constData());
    if (!p)
        return nullptr;
    if (alternateRepresentation.isValid() && !alternateRepresentation.isEmpty())
        icalproperty_add_parameter(p, icalparameter_new_altrep(
            utf8(icutil::urlTextForWriting(alternateRepresentation, alternateRepresentationText)).constData()));
    return withLanguageAndXParameters(p, language, xParameters);
}

// The text goes under the key that textKey names. alternateRepresentationText is not archived, so
// after restoring, the URL is written in its fully encoded form.
void ICTextProperty::encodeText(ICCoder& c) const
{
    c.encodeString(QString::fromLatin1(textKey()), textValue());
    c.encodeUrl(QStringLiteral("alternateRepresentation"), alternateRepresentation);
    c.encodeString(QStringLiteral("language"), language);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICTextProperty::decodeText(const ICCoder& c, QString& text)
{
    // The caller passes the field to fill by reference, because this class does not know it by
    // name. It must be the one that textValue returns, or the archive and the object would
    // disagree.
    text = c.decodeString(QString::fromLatin1(textKey()));
    alternateRepresentation = c.decodeUrl(QStringLiteral("alternateRepresentation"));
    language = c.decodeString(QStringLiteral("language"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

std::shared_ptr<ICSummary> ICSummary::summaryWithProperty(icalproperty* p)
{
    return std::make_shared<ICSummary>(charToString(icalproperty_get_summary(p), QStringLiteral("")));
}

std::shared_ptr<ICContact> ICContact::contactWithProperty(icalproperty* p)
{
    // A property without a text gives the empty text instead of null, since
    // ICTextProperty::newIcalproperty builds nothing for null.
    auto c = std::make_shared<ICContact>(charToString(icalproperty_get_contact(p), QStringLiteral("")));
    c->readParameters(p);
    return c;
}

// Returns a list of one resource, whose text is taken as libical gives it and not split here. The
// parameters are looked up kind by kind, one search after the other, because the property has a
// single parameter iterator; other kinds are passed over without a log entry.
ICList<ICResource> ICResource::resourcesWithProperty(icalproperty* p)
{
    auto r = std::make_shared<ICResource>(charToString(icalproperty_get_resources(p), QStringLiteral("")));
    if (icalparameter* a = icalproperty_get_first_parameter(p, ICAL_ALTREP_PARAMETER)) {
        r->alternateRepresentationText = charToString(icalparameter_get_altrep(a));
        r->alternateRepresentation = icutil::urlFromText(r->alternateRepresentationText);
    }
    if (icalparameter* l = icalproperty_get_first_parameter(p, ICAL_LANGUAGE_PARAMETER))
        r->language = charToString(icalparameter_get_language(l));
    for (icalparameter* x = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER); x;
         x = icalproperty_get_next_parameter(p, ICAL_X_PARAMETER))
        r->xParameters.push_back(ICXParameter::parameterWithIcalparameter(x));
    return {r};
}

std::shared_ptr<ICDescription> ICDescription::descriptionWithProperty(icalproperty* p)
{
    auto d = std::make_shared<ICDescription>(charToString(icalproperty_get_description(p), QStringLiteral("")));
    d->readParameters(p);
    return d;
}

std::shared_ptr<ICComment> ICComment::commentWithProperty(icalproperty* p)
{
    auto d = std::make_shared<ICComment>(charToString(icalproperty_get_comment(p), QStringLiteral("")));
    d->readParameters(p);
    return d;
}

std::shared_ptr<ICLocation> ICLocation::locationWithProperty(icalproperty* p)
{
    auto d = std::make_shared<ICLocation>(charToString(icalproperty_get_location(p), QStringLiteral("")));
    d->readParameters(p);
    return d;
}

// ---- categories

std::shared_ptr<ICCategories> ICCategories::categoriesWithProperty(icalproperty* p)
{
    // libical delivers each comma-separated value as a property of its own.
    auto c = std::make_shared<ICCategories>();
    // Trimming removes the blank that often follows a comma: "Work, Home" gives "Work" and "Home",
    // not " Home".
    c->categories.append(charToString(icalproperty_get_categories(p), QStringLiteral("")).trimmed());
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        if (icalparameter_isa(param) == ICAL_X_PARAMETER)
            c->xParameters.push_back(ICXParameter::parameterWithIcalparameter(param));
        else if (icalparameter_isa(param) == ICAL_LANGUAGE_PARAMETER)
            c->language = charToString(icalparameter_get_language(param));
        else
            logUnknownParameter(QStringLiteral("ICCategories"), param);
    }
    return c;
}

namespace {

// One category in a text value: backslash, semicolon, comma and line ends escaped.
QString escapedCategory(const QString& category)
{
    // Builds the result in one pass, so a backslash added for one character is not escaped again.
    // A carriage return is dropped, which turns a CRLF into the single escape \n. "Sales, East"
    // becomes "Sales\, East".
    QString out;
    out.reserve(category.size());
    for (QChar ch : category) {
        switch (ch.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case ';': out += QLatin1String("\\;"); break;
        case ',': out += QLatin1String("\\,"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': break;
        default: out += ch;
        }
    }
    return out;
}

} // namespace

// One property carries the whole list. "Work" and "Home" take the first way and go in as
// "Work,Home"; "Sales, East" and "Home" take the second and go in as "Sales\, East,Home", where
// just the bare comma separates. An empty list still gives a property, with an empty value.
icalproperty* ICCategories::newIcalproperty() const
{
    icalproperty* p = nullptr;
    const bool commaInside = std::any_of(categories.begin(), categories.end(),
                                         [](const QString& c) { return c.contains(QLatin1Char(',')); });
    if (!commaInside) {
        // libical escapes the text and writes the commas of the joined list as value separators.
        p = icalproperty_new_categories(utf8(categories.join(QLatin1Char(','))).constData());
    } else {
        // libical never escapes a comma in a text value, so a category holding one would come
        // back as two. The escaped list goes in as a value libical writes verbatim; VALUE=TEXT
        // keeps it from naming that value's kind in the text.
        QStringList escaped;
        // Escaping is done before joining. Done afterwards, it would escape the separating commas
        // too and make one category of the list.
        for (const QString& c : categories)
            escaped.append(escapedCategory(c));
        p = icalproperty_new(ICAL_CATEGORIES_PROPERTY);
        icalproperty_set_value(p, icalvalue_new_uri(utf8(escaped.join(QLatin1Char(','))).constData()));
        icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_TEXT));
    }
    if (!p)
        return nullptr;
    return withLanguageAndXParameters(p, language, xParameters);
}

void ICCategories::encodeWithCoder(ICCoder& c) const
{
    // The names are stored as a list and not as joined text, so commas inside them need no
    // escaping in the archive.
    c.encodeVariant(QStringLiteral("categories"), categories);
    c.encodeString(QStringLiteral("language"), language);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICCategories::initWithCoder(const ICCoder& c)
{
    categories = c.decodeVariant(QStringLiteral("categories")).toStringList();
    language = c.decodeString(QStringLiteral("language"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

// ---- request status

std::shared_ptr<ICRequestStatus> ICRequestStatus::create()
{
    auto r = std::make_shared<ICRequestStatus>();
    // Empty and not null, so a new status hands libical an empty extra text, and a status read
    // without extra data compares equal to it in this field.
    r->debugString = QStringLiteral("");
    return r;
}

std::shared_ptr<ICRequestStatus> ICRequestStatus::requestStatusWithProperty(icalproperty* p)
{
    auto r = create();
    // The structure's text pointers belong to libical and are copied into QStrings below. For a
    // parsed tree they are valid as long as the ParsedText that holds it.
    const icalreqstattype st = icalproperty_get_requeststatus(p);
    r->code = st.code;
    if (st.desc)
        r->description = QString::fromUtf8(st.desc);
    // Null is normal here: there was no extra data, or it was dropped after the parse for lack of
    // room in the ring.
    if (st.debug)
        r->debugString = QString::fromUtf8(st.debug);
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        if (icalparameter_isa(param) == ICAL_X_PARAMETER)
            r->xParameters.push_back(ICXParameter::parameterWithIcalparameter(param));
        else if (icalparameter_isa(param) == ICAL_LANGUAGE_PARAMETER)
            r->language = charToString(icalparameter_get_language(param));
        else
            logUnknownParameter(QStringLiteral("ICRequestStatus"), param);
    }
    return r;
}

short ICRequestStatus::statusCodeMajor() const
{
    // code holds libical's constant and not the printed number, so the parts have to be looked up.
    // The constant for status 2.0 gives 2 here and 0 from statusCodeMinor.
    return icalenum_reqstat_major(icalrequeststatus(code));
}

short ICRequestStatus::statusCodeMinor() const
{
    return icalenum_reqstat_minor(icalrequeststatus(code));
}

QString ICRequestStatus::statusCategory() const
{
    switch (statusCodeMajor()) {
    case 1: return QStringLiteral("Preliminary success");
    case 2: return QStringLiteral("Successful");
    case 3: return QStringLiteral("Client error");
    case 4: return QStringLiteral("Scheduling error");
    // A class outside 1 to 4 is logged and gives a null string.
    default:
        qInfo("unknown major status code: %d", statusCodeMajor());
        return {};
    }
}

icalproperty* ICRequestStatus::newIcalproperty() const
{
    icalreqstattype st;
    st.code = icalrequeststatus(code);
    // Null is passed on as a null pointer. Other texts come from the pool, because libical keeps
    // these pointers after this function and its temporaries are gone. Each new text stays in
    // memory until the process ends, so do not send large or constantly changing texts this way.
    st.desc = description.isNull() ? nullptr : lastingText(utf8(description));
    st.debug = debugString.isNull() ? nullptr : lastingText(utf8(debugString));
    icalproperty* p = icalproperty_new_requeststatus(st);
    if (!p)
        return nullptr;
    return withLanguageAndXParameters(p, language, xParameters);
}

void ICRequestStatus::encodeWithCoder(ICCoder& c) const
{
    c.encodeInt(QStringLiteral("code"), code);
    c.encodeString(QStringLiteral("description"), description);
    c.encodeString(QStringLiteral("debugString"), debugString);
    c.encodeString(QStringLiteral("language"), language);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICRequestStatus::initWithCoder(const ICCoder& c)
{
    code = int(c.decodeInt(QStringLiteral("code")));
    description = c.decodeString(QStringLiteral("description"));
    debugString = c.decodeString(QStringLiteral("debugString"));
    language = c.decodeString(QStringLiteral("language"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

// ---- attendee

std::shared_ptr<ICAttendee> ICAttendee::initWithEmailAddress(const QString& address)
{
    // The four values are the ones iCalendar assumes when the parameters are absent. The reader
    // begins with this object, so an attendee without parameters gets them too, and
    // newIcalproperty then writes them out.
    auto a = std::make_shared<ICAttendee>();
    a->emailAddress = address;
    a->calendarUserType = ICAL_CUTYPE_INDIVIDUAL;
    a->participationRole = ICAL_ROLE_REQPARTICIPANT;
    a->participationStatus = ICAL_PARTSTAT_NEEDSACTION;
    a->rsvp = ICAL_RSVP_FALSE;
    return a;
}

std::shared_ptr<ICAttendee> ICAttendee::attendeeWithProperty(icalproperty* p)
{
    auto a = initWithEmailAddress(charToString(icalproperty_get_attendee(p), QStringLiteral("")));
    // An extension value is logged and leaves the field as it was.
    auto readEnum = [](int v, int xValue, int& field, const char* what, icalparameter* param) {
        // Known values are stored. For the extension constant the field keeps the default from
        // initWithEmailAddress, and just the log shows what was read.
        if (v != xValue) {
            field = v;
            return;
        }
        qInfo("ICAttendee - unknown x-parameter (%s) found: %s=%s", what,
              icalparameter_get_xname(param) ? icalparameter_get_xname(param) : "",
              icalparameter_get_xvalue(param) ? icalparameter_get_xvalue(param) : "");
    };
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        switch (icalparameter_isa(param)) {
        case ICAL_CN_PARAMETER: a->commonName = charToString(icalparameter_get_cn(param), QStringLiteral("")); break;
        case ICAL_MEMBER_PARAMETER: a->member = charToString(icalparameter_get_member(param), QStringLiteral("")); break;
        case ICAL_DELEGATEDTO_PARAMETER: a->delegatedTo = charToString(icalparameter_get_delegatedto(param), QStringLiteral("")); break;
        case ICAL_DELEGATEDFROM_PARAMETER: a->delegatedFrom = charToString(icalparameter_get_delegatedfrom(param), QStringLiteral("")); break;
        case ICAL_SENTBY_PARAMETER: a->sentBy = charToString(icalparameter_get_sentby(param), QStringLiteral("")); break;
        case ICAL_LANGUAGE_PARAMETER: a->language = charToString(icalparameter_get_language(param), QStringLiteral("")); break;
        // Stored without the check that readEnum makes, so the extension constant can end up in
        // the field; newIcalproperty leaves it out when writing.
        case ICAL_CUTYPE_PARAMETER: a->calendarUserType = icalparameter_get_cutype(param); break;
        case ICAL_DIR_PARAMETER: {
            const QString text = charToString(icalparameter_get_dir(param), QStringLiteral(""));
            a->directoryEntryReference = icutil::urlFromText(text);
            // An empty DIR text is logged as well, since urlFromText returns an empty URL for both
            // cases.
            if (a->directoryEntryReference.isEmpty())
                qInfo("ICAttendee: malformed URL speficied as directory entry reference: '%s'", qPrintable(text));
            break;
        }
        case ICAL_PARTSTAT_PARAMETER:
            readEnum(icalparameter_get_partstat(param), ICAL_PARTSTAT_X, a->participationStatus, "participation status", param);
            break;
        case ICAL_ROLE_PARAMETER:
            readEnum(icalparameter_get_role(param), ICAL_ROLE_X, a->participationRole, "participation role", param);
            break;
        case ICAL_RSVP_PARAMETER:
            readEnum(icalparameter_get_rsvp(param), ICAL_RSVP_X, a->rsvp, "rsvp status", param);
            break;
        case ICAL_X_PARAMETER: a->xParameters.push_back(ICXParameter::parameterWithIcalparameter(param)); break;
        default: logUnknownParameter(QStringLiteral("ICAttendee"), param);
        }
    }
    return a;
}

icalproperty* ICAttendee::newIcalproperty() const
{
    // Readers keep the scheme in the address; writing it again must not double it.
    QString address = emailAddress;
    // Seven is the length of "mailto:". With or without the scheme, in capitals or not, the
    // address is written with one "MAILTO:" in front.
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        address = address.mid(7);
    icalproperty* p = icalproperty_new_attendee(utf8(QStringLiteral("MAILTO:") + address).constData());
    if (!p)
        return nullptr;
    // make is one of libical's parameter constructors. A null text adds no parameter, while an
    // empty one is written with an empty value.
    auto addString = [p](icalparameter* (*make)(const char*), const QString& v) {
        if (!v.isNull())
            icalproperty_add_parameter(p, make(utf8(v).constData()));
    };
    // Three values stand for nothing to write: 0 for a field not set or absent from an archive,
    // NONE, and the extension constant, whose text is not kept. The same test guards role,
    // participation status and RSVP below.
    if (calendarUserType != 0 && calendarUserType != ICAL_CUTYPE_NONE && calendarUserType != ICAL_CUTYPE_X)
        icalproperty_add_parameter(p, icalparameter_new_cutype(icalparameter_cutype(calendarUserType)));
    addString(icalparameter_new_member, member);
    if (participationRole != 0 && participationRole != ICAL_ROLE_NONE && participationRole != ICAL_ROLE_X)
        icalproperty_add_parameter(p, icalparameter_new_role(icalparameter_role(participationRole)));
    if (participationStatus != 0 && participationStatus != ICAL_PARTSTAT_NONE && participationStatus != ICAL_PARTSTAT_X)
        icalproperty_add_parameter(p, icalparameter_new_partstat(icalparameter_partstat(participationStatus)));
    if (rsvp != 0 && rsvp != ICAL_RSVP_NONE && rsvp != ICAL_RSVP_X)
        icalproperty_add_parameter(p, icalparameter_new_rsvp(icalparameter_rsvp(rsvp)));
    addString(icalparameter_new_delegatedto, delegatedTo);
    addString(icalparameter_new_delegatedfrom, delegatedFrom);
    addString(icalparameter_new_sentby, sentBy);
    addString(icalparameter_new_cn, commonName);
    if (!directoryEntryReference.isEmpty())
        addString(icalparameter_new_dir, directoryEntryReference.toString());
    addString(icalparameter_new_language, language);
    icutil::addXParameters(p, xParameters);
    return p;
}

void ICAttendee::encodeWithCoder(ICCoder& c) const
{
    c.encodeString(QStringLiteral("emailAddress"), emailAddress);
    // The enumerated fields are stored as libical's numbers. A key absent on reading gives 0,
    // which newIcalproperty treats as not set.
    c.encodeInt(QStringLiteral("calendarUserType"), calendarUserType);
    c.encodeString(QStringLiteral("member"), member);
    c.encodeInt(QStringLiteral("participationRole"), participationRole);
    c.encodeInt(QStringLiteral("participationStatus"), participationStatus);
    c.encodeInt(QStringLiteral("rsvp"), rsvp);
    c.encodeString(QStringLiteral("delegatedTo"), delegatedTo);
    c.encodeString(QStringLiteral("delegatedFrom"), delegatedFrom);
    c.encodeString(QStringLiteral("sentBy"), sentBy);
    c.encodeString(QStringLiteral("commonName"), commonName);
    c.encodeUrl(QStringLiteral("directoryEntryReference"), directoryEntryReference);
    c.encodeString(QStringLiteral("language"), language);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICAttendee::initWithCoder(const ICCoder& c)
{
    emailAddress = c.decodeString(QStringLiteral("emailAddress"));
    calendarUserType = int(c.decodeInt(QStringLiteral("calendarUserType")));
    member = c.decodeString(QStringLiteral("member"));
    participationRole = int(c.decodeInt(QStringLiteral("participationRole")));
    participationStatus = int(c.decodeInt(QStringLiteral("participationStatus")));
    rsvp = int(c.decodeInt(QStringLiteral("rsvp")));
    delegatedTo = c.decodeString(QStringLiteral("delegatedTo"));
    delegatedFrom = c.decodeString(QStringLiteral("delegatedFrom"));
    sentBy = c.decodeString(QStringLiteral("sentBy"));
    commonName = c.decodeString(QStringLiteral("commonName"));
    directoryEntryReference = c.decodeUrl(QStringLiteral("directoryEntryReference"));
    language = c.decodeString(QStringLiteral("language"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

// ---- related-to

std::shared_ptr<ICRelatedTo> ICRelatedTo::relatedToWithProperty(icalproperty* p)
{
    auto r = std::make_shared<ICRelatedTo>(charToString(icalproperty_get_relatedto(p), QStringLiteral("")));
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        if (icalparameter_isa(param) == ICAL_X_PARAMETER)
            r->xParameters.push_back(ICXParameter::parameterWithIcalparameter(param));
        else if (icalparameter_isa(param) == ICAL_RELTYPE_PARAMETER)
            r->relationshipType = icalparameter_get_reltype(param);
        else
            logUnknownParameter(QStringLiteral("ICRelatedTo"), param);
    }
    return r;
}

icalproperty* ICRelatedTo::newIcalproperty() const
{
    // A relation without an identifier has no value to write; the empty text is still written.
    if (identifier.isNull())
        return nullptr;
    icalproperty* p = icalproperty_new_relatedto(utf8(identifier).constData());
    if (!p)
        return nullptr;
    if (relationshipType != 0 && relationshipType != ICAL_RELTYPE_NONE && relationshipType != ICAL_RELTYPE_X)
        icalproperty_add_parameter(p, icalparameter_new_reltype(icalparameter_reltype(relationshipType)));
    icutil::addXParameters(p, xParameters);
    return p;
}

void ICRelatedTo::encodeWithCoder(ICCoder& c) const
{
    c.encodeString(QStringLiteral("identifier"), identifier);
    c.encodeInt(QStringLiteral("relationshipType"), relationshipType);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICRelatedTo::initWithCoder(const ICCoder& c)
{
    identifier = c.decodeString(QStringLiteral("identifier"));
    relationshipType = int(c.decodeInt(QStringLiteral("relationshipType")));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

// ---- single values

icalproperty* ICSingleValueProperty::finish(icalproperty* p) const
{
    // Last step of the single-value writers. A null property passes through unchanged, because
    // addXParameter ignores it, so callers can hand over a libical result without checking it
    // first.
    icutil::addXParameter(p, xParameter);
    return p;
}

// Defines both archive methods for a class with one integer field and one extension parameter. The
// keys are string literals given for each class and differ in case ("xParameter", "xparameter").
// They are part of the archive format, so making them alike would lose the parameter of archives
// already written.
#define IC_SINGLE_ARCHIVE(Class, field, key, xkey)                                                 \
    void Class::encodeWithCoder(ICCoder& c) const                                                  \
    {                                                                                              \
        c.encodeInt(QStringLiteral(key), field);                                                   \
        c.encodeObject(QStringLiteral(xkey), xParameter);                                          \
    }                                                                                              \
    void Class::initWithCoder(const ICCoder& c)                                                    \
    {                                                                                              \
        field = int(c.decodeInt(QStringLiteral(key)));                                             \
        xParameter = c.decodeObject<ICXParameter>(QStringLiteral(xkey));                           \
    }

// Writes a known constant through make, and the extension constant through the text kept in
// extensionValue. For STATUS, a confirmed status goes through make, while ICAL_STATUS_X with a
// kept text is written as that text. With no text kept, the result is null.
icalproperty* ICEnumeratedProperty::newEnumerated(icalproperty_kind kind, int value, int extensionConstant,
                                                  icalproperty* (*make)(int)) const
{
    return finish(value == extensionConstant ? icutil::newExtensionValueProperty(kind, extensionValue) : make(value));
}

// Must be given the same extension constant as newEnumerated, or the text read here would not be
// the one written.
void ICEnumeratedProperty::readExtensionValue(icalproperty* p, int value, int extensionConstant)
{
    if (value == extensionConstant)
        extensionValue = icutil::extensionValueText(p);
}

void ICEnumeratedProperty::encodeEnumerated(ICCoder& c, const char* key, int value) const
{
    c.encodeInt(QString::fromLatin1(key), value);
    c.encodeObject(QStringLiteral("xParameter"), xParameter);
    c.encodeString(QStringLiteral("extensionValue"), extensionValue);
}

// Restores the shared fields and returns the number, which the caller stores in its own field. An
// absent key gives 0.
int ICEnumeratedProperty::decodeEnumerated(const ICCoder& c, const char* key)
{
    xParameter = c.decodeObject<ICXParameter>(QStringLiteral("xParameter"));
    extensionValue = c.decodeString(QStringLiteral("extensionValue"));
    return int(c.decodeInt(QString::fromLatin1(key)));
}

std::shared_ptr<ICStatus> ICStatus::statusWithProperty(icalproperty* p)
{
    // The status is read as a number first. When that is the extension constant, the next line
    // fetches its text, without which the original word could not be written back.
    auto s = icutil::withFirstXParameter<ICStatus>(p, icalproperty_get_status(p));
    s->readExtensionValue(p, s->statusValue, ICAL_STATUS_X);
    return s;
}
icalproperty* ICStatus::newIcalproperty() const
{
    return newEnumerated(ICAL_STATUS_PROPERTY, statusValue, ICAL_STATUS_X,
                         [](int v) { return icalproperty_new_status(icalproperty_status(v)); });
}
void ICStatus::encodeWithCoder(ICCoder& c) const { encodeEnumerated(c, "statusValue", statusValue); }
void ICStatus::initWithCoder(const ICCoder& c) { statusValue = decodeEnumerated(c, "statusValue"); }

std::shared_ptr<ICPriority> ICPriority::priorityWithProperty(icalproperty* p)
{
    return icutil::withFirstXParameter<ICPriority>(p, icalproperty_get_priority(p));
}
icalproperty* ICPriority::newIcalproperty() const
{
    return finish(icalproperty_new_priority(priorityValue));
}
IC_SINGLE_ARCHIVE(ICPriority, priorityValue, "priorityValue", "xParameter")

std::shared_ptr<ICClassification> ICClassification::classWithProperty(icalproperty* p)
{
    // Same two steps as for the status: the number first, then the text if the number is the
    // extension constant.
    auto s = icutil::withFirstXParameter<ICClassification>(p, icalproperty_get_class(p));
    s->readExtensionValue(p, s->classValue, ICAL_CLASS_X);
    return s;
}
icalproperty* ICClassification::newIcalproperty() const
{
    return newEnumerated(ICAL_CLASS_PROPERTY, classValue, ICAL_CLASS_X,
                         [](int v) { return icalproperty_new_class(icalproperty_class(v)); });
}
void ICClassification::encodeWithCoder(ICCoder& c) const { encodeEnumerated(c, "classValue", classValue); }
void ICClassification::initWithCoder(const ICCoder& c) { classValue = decodeEnumerated(c, "classValue"); }

std::shared_ptr<ICTimeTransparency> ICTimeTransparency::transparencyWithProperty(icalproperty* p)
{
    auto s = std::make_shared<ICTimeTransparency>(icalproperty_get_transp(p));
    s->readExtensionValue(p, s->transparencyValue, ICAL_TRANSP_X);
    // Walks the whole parameter list, so parameters of other kinds get logged. With several X-
    // parameters the last one stays, whereas firstXParameter takes the first.
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        if (icalparameter_isa(param) == ICAL_X_PARAMETER)
            s->xParameter = ICXParameter::parameterWithIcalparameter(param);
        else
            logUnknownParameter(QStringLiteral("ICTimeTransparency"), param);
    }
    return s;
}
icalproperty* ICTimeTransparency::newIcalproperty() const
{
    return newEnumerated(ICAL_TRANSP_PROPERTY, transparencyValue, ICAL_TRANSP_X,
                         [](int v) { return icalproperty_new_transp(icalproperty_transp(v)); });
}

std::shared_ptr<ICSequenceNumber> ICSequenceNumber::sequenceNumberWithProperty(icalproperty* p)
{
    return icutil::withFirstXParameter<ICSequenceNumber>(p, icalproperty_get_sequence(p));
}
icalproperty* ICSequenceNumber::newIcalproperty() const
{
    return finish(icalproperty_new_sequence(number));
}
IC_SINGLE_ARCHIVE(ICSequenceNumber, number, "number", "xParameter")

std::shared_ptr<ICRepeatCount> ICRepeatCount::repeatCountWithProperty(icalproperty* p)
{
    // Accepts null and then gives a count of 0 without an extension parameter.
    auto s = std::make_shared<ICRepeatCount>(p ? icalproperty_get_repeat(p) : 0);
    if (p)
        s->xParameter = icutil::firstXParameter(p);
    return s;
}
icalproperty* ICRepeatCount::newIcalproperty() const
{
    return finish(icalproperty_new_repeat(repeatCount));
}
IC_SINGLE_ARCHIVE(ICRepeatCount, repeatCount, "count", "xparameter")

std::shared_ptr<ICGeographicPosition> ICGeographicPosition::withGeoType(const icalgeotype& g)
{
    return std::make_shared<ICGeographicPosition>(g.lat, g.lon);
}
icalgeotype ICGeographicPosition::geotype() const
{
    icalgeotype g;
    g.lat = latDegrees;
    g.lon = lonDegrees;
    return g;
}
icalproperty* ICGeographicPosition::newIcalproperty() const
{
    // The position is written from the two numbers, which libical turns into the GEO text.
    // ICXProperty uses geotype as well, for GEO values in extension properties.
    return finish(icalproperty_new_geo(geotype()));
}
void ICGeographicPosition::encodeWithCoder(ICCoder& c) const
{
    c.encodeDouble(QStringLiteral("latDegrees"), latDegrees);
    c.encodeDouble(QStringLiteral("lonDegrees"), lonDegrees);
    c.encodeObject(QStringLiteral("xParameter"), xParameter);
}
void ICGeographicPosition::initWithCoder(const ICCoder& c)
{
    latDegrees = c.decodeDouble(QStringLiteral("latDegrees"));
    lonDegrees = c.decodeDouble(QStringLiteral("lonDegrees"));
    xParameter = c.decodeObject<ICXParameter>(QStringLiteral("xParameter"));
}

std::shared_ptr<ICURL> ICURL::urlWithProperty(icalproperty* p)
{
    const QString text = charToString(icalproperty_get_url(p));
    // A malformed or absent URL still gives an object, with an empty url. The text is kept beside
    // it for urlTextForWriting.
    auto u = icutil::withFirstXParameter<ICURL>(p, icutil::urlFromText(text));
    u->urlText = text;
    return u;
}
icalproperty* ICURL::newIcalproperty() const
{
    // An object whose URL was malformed when read therefore writes nothing.
    if (url.isEmpty() || !url.isValid())
        return nullptr;
    return finish(icalproperty_new_url(utf8(icutil::urlTextForWriting(url, urlText)).constData()));
}
void ICURL::encodeWithCoder(ICCoder& c) const
{
    // urlText has no key here, so a restored object writes the fully encoded form of the URL.
    c.encodeUrl(QStringLiteral("url"), url);
    c.encodeObject(QStringLiteral("xparameter"), xParameter);
}
void ICURL::initWithCoder(const ICCoder& c)
{
    url = c.decodeUrl(QStringLiteral("url"));
    xParameter = c.decodeObject<ICXParameter>(QStringLiteral("xparameter"));
}

std::shared_ptr<ICUID> ICUID::newUid()
{
    // Makes a new identifier at each call. Restoring from an archive goes through initWithCoder
    // instead and keeps the stored one.
    return std::make_shared<ICUID>(icutil::newUuidString());
}
std::shared_ptr<ICUID> ICUID::uidWithProperty(icalproperty* p)
{
    return icutil::withFirstXParameter<ICUID>(p, charToString(icalproperty_get_uid(p), QStringLiteral("")));
}
icalproperty* ICUID::newIcalproperty() const
{
    // A null identifier gives no property. The reader uses the empty text for an absent value, so
    // an object that was read is written again.
    if (uid.isNull())
        return nullptr;
    return finish(icalproperty_new_uid(utf8(uid).constData()));
}
void ICUID::encodeWithCoder(ICCoder& c) const
{
    c.encodeString(QStringLiteral("uid"), uid);
    c.encodeObject(QStringLiteral("xParameter"), xParameter);
}
void ICUID::initWithCoder(const ICCoder& c)
{
    uid = c.decodeString(QStringLiteral("uid"));
    xParameter = c.decodeObject<ICXParameter>(QStringLiteral("xParameter"));
}

std::shared_ptr<ICPercentComplete> ICPercentComplete::percentCompleteWithProperty(icalproperty* p)
{
    return icutil::withFirstXParameter<ICPercentComplete>(p, icalproperty_get_percentcomplete(p));
}
icalproperty* ICPercentComplete::newIcalproperty() const
{
    return finish(icalproperty_new_percentcomplete(value));
}
IC_SINGLE_ARCHIVE(ICPercentComplete, value, "value", "xparameter")

// ---- attachments

std::shared_ptr<ICAttachment> ICAttachment::attachmentWithIcalAttach(icalattach* a)
{
    // Null comes back both for no attachment and for a malformed URL, so callers must be ready to
    // skip the result.
    if (!a)
        return {};
    // URL and inline data share one libical type, and this flag decides which subclass is made.
    if (icalattach_get_is_url(a)) {
        const QString text = charToString(icalattach_get_url(a), QStringLiteral(""));
        const QUrl url = icutil::urlFromText(text);
        if (url.isEmpty()) {
            qInfo("[ICAttachment].%s: The following attachment contains a malformed URI, skipping. '%s'",
                  "+[ICAttachment attachmentWithProperty:]", qPrintable(text));
            return {};
        }
        return std::make_shared<ICURLAttachment>(url, text);
    }
    return ICBinaryAttachment::withIcalAttach(a);
}

std::shared_ptr<ICAttachment> ICAttachment::attachmentWithProperty(icalproperty* p)
{
    // libical reads a VALUE=URI value as a URL attachment, so the attachment value decides.
    return p ? attachmentWithIcalAttach(icalproperty_get_attach(p)) : nullptr;
}

icalproperty* ICAttachment::newIcalproperty() const
{
    // Virtual: the subclass builds the attachment, and the owning pointer gives up this function's
    // reference on return.
    ical::AttachPtr a(newIcalattach());
    if (!a)
        return nullptr;
    // The property's value takes its own reference.
    return icalproperty_new_attach(a.get());
}

void ICAttachment::encodeWithCoder(ICCoder& c) const
{
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICAttachment::initWithCoder(const ICCoder& c)
{
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

std::shared_ptr<ICBinaryAttachment> ICBinaryAttachment::withIcalAttach(icalattach* a)
{
    auto b = std::make_shared<ICBinaryAttachment>();
    // An object is returned in each case. For null or a URL attachment its data is simply null.
    if (a && !icalattach_get_is_url(a)) {
        const unsigned char* d = icalattach_get_data(a);
        // libical holds inline data as zero-terminated base64 text, so the terminator gives the
        // length and the decoded bytes are what data holds. newIcalattach encodes them again.
        if (d)
            b->data = QByteArray::fromBase64(QByteArray(reinterpret_cast<const char*>(d)));
    }
    return b;
}

namespace {
// Has the signature libical asks for in a release callback. It must use free, because the buffer
// comes from strdup.
void freeAttachData(char* data, void*)
{
    free(data);
}
} // namespace

icalattach* ICBinaryAttachment::newIcalattach() const
{
    // libical keeps the pointer it is given, so it gets its own copy with a release callback.
    const QByteArray b64 = data.toBase64();
    // strdup stops at the first zero byte, which is right for base64 text but would cut raw data
    // short: the bytes 0, 1, 2 are encoded as "AAEC" and copied whole.
    char* copy = strdup(b64.constData());
    icalattach* a = icalattach_new_from_data(copy, freeAttachData, nullptr);
    // With no attachment made, nobody else holds the copy, so it is freed here. Otherwise it
    // belongs to the attachment, which releases it through the callback.
    if (!a)
        free(copy);
    return a;
}

void ICBinaryAttachment::encodeWithCoder(ICCoder& c) const
{
    // The base class stores the extension parameters; initWithCoder calls it in the same way.
    ICAttachment::encodeWithCoder(c);
    c.encodeData(QStringLiteral("data"), data);
    c.encodeString(QStringLiteral("formatType"), formatType);
}

void ICBinaryAttachment::initWithCoder(const ICCoder& c)
{
    ICAttachment::initWithCoder(c);
    data = c.decodeData(QStringLiteral("data"));
    formatType = c.decodeString(QStringLiteral("formatType"));
}

std::shared_ptr<ICURLAttachment> ICURLAttachment::withIcalAttach(icalattach* a)
{
    // Null and inline attachments give an object with an empty URL, unlike
    // attachmentWithIcalAttach, which returns null for an empty or malformed one.
    const char* u = a && icalattach_get_is_url(a) ? icalattach_get_url(a) : nullptr;
    const QString text = charToString(u, QStringLiteral(""));
    return std::make_shared<ICURLAttachment>(QUrl(text), text);
}

icalattach* ICURLAttachment::newIcalattach() const
{
    // libical copies the URL text, so the temporary may end with this statement. The caller owns
    // the attachment and has to release its reference.
    return icalattach_new_from_url(utf8(icutil::urlTextForWriting(url, urlText)).constData());
}

void ICURLAttachment::encodeWithCoder(ICCoder& c) const
{
    c.encodeUrl(QStringLiteral("url"), url);
}

void ICURLAttachment::initWithCoder(const ICCoder& c)
{
    url = c.decodeUrl(QStringLiteral("url"));
}
