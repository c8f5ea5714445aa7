#pragma once
// A VCALENDAR: its properties, events, to-dos, journals and time zones.
#include "icalendar/ICComponent.h"

class ICCalendar : public ICObject {
    IC_CLASS(ICCalendar)
public:
    static constexpr const char* kProductID = "-//Halvard//Corvane 2.0//EN";

    ICCalendar() = default;
    ~ICCalendar() override;

    // PRODID "-//Halvard//Corvane 2.0//EN", VERSION "2.0", no METHOD, empty lists, created now.
    static std::shared_ptr<ICCalendar> create();
    // Parses iCalendar text; null (and a log line) for text that is not a VCALENDAR.
    static std::shared_ptr<ICCalendar> calendarWithString(const QString& text);
    static std::shared_ptr<ICCalendar> calendarWithUTF8(const QByteArray& text);
    static std::shared_ptr<ICCalendar> calendarWithComponent(icalcomponent* c);

private:
    // With consume set, each subcomponent is freed as soon as it is read (the caller owns c):
    // a large file never holds the whole libical tree beside the whole model.
    static std::shared_ptr<ICCalendar> readCalendar(icalcomponent* c, bool consume);
    // The pieces of a large calendar parsed and read side by side, joined in text order; null
    // when any piece is no calendar (the text is then read in one go).
    static std::shared_ptr<ICCalendar> readInPieces(const std::vector<QByteArray>& texts);
    static void readProperties(icalcomponent* c, ICCalendar& cal);
    // Reads and frees c's subcomponents in order. Each sees the zones read before it; with zones
    // given (a piece of a larger text), every one sees those and c's own VTIMEZONEs, already
    // among them, are skipped.
    static void readComponents(icalcomponent* c, ICCalendar& cal, std::shared_ptr<const ICTimeZoneList> zones);
    static void readComponent(icalcomponent* sub, ICCalendar& cal, std::shared_ptr<const ICTimeZoneList>& zonesSoFar);
    // A repeating VEVENT that also carries a RECURRENCE-ID (some producers write one on the series)
    // is the series when no other VEVENT of its UID is: its RECURRENCE-ID is dropped, so readers
    // take its rule, EXDATEs and RDATEs as any series'.
    static void readSeriesWithOwnRecurrenceIDAsSeries(ICCalendar& cal);

public:

    // libical's method value (ICAL_METHOD_REQUEST ...).
    void setMethod(int m) { method = m; }
    // X-WR-CALNAME, or null.
    std::shared_ptr<ICXProperty> name() const { return calendarName; }

    // Null (and a log line) for a calendar without components or without PRODID and VERSION.
    // Calendar properties come first and the VTIMEZONEs last, so readers that take the X-WR
    // properties from the head of the text find them before the first VEVENT.
    icalcomponent* newIcalcomponent() const;
    QByteArray iCalStringAsChar() const override;

    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    // When the object was made (UTC); never read from or written to text.
    ICDatePtr dateCreated;

    QString productID;
    QString version;
    // CALSCALE as read; none by default.
    QString calendarScale;
    int method = ICAL_METHOD_NONE;
    // The text of an extension METHOD (method is then libical's extension constant).
    QString methodExtension;
    ICList<ICEvent> events;
    ICList<ICToDo> toDos;
    ICList<ICJournal> journals;
    ICList<ICFreeBusy> freeBusyComponents;
    ICTimeZoneList timeZoneComponents;
    // Extension components: never filled by the reader and not written; archived only.
    ICList<ICObject> xComponents;
    ICXPropertyList xProperties;
    std::shared_ptr<ICXProperty> calendarName;
    std::shared_ptr<ICXProperty> calendarDescription;
    std::shared_ptr<ICXProperty> relatedCalendarID;
    std::shared_ptr<ICXProperty> calendarTimeZone;
};

using ICCalendarPtr = std::shared_ptr<ICCalendar>;
