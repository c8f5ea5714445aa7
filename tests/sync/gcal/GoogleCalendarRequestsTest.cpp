// Event uids, request paths, step lists and the messages of failed queries.
#include "sync/core/SyncErrors.h"
#include "sync/gcal/GoogleCalendarRequests.h"

#include <gtest/gtest.h>

using namespace GoogleCalendarRequests;
using namespace GoogleRequests;

// The uid is the calendar id, a slash and the event id. Reading it back cuts at the first slash,
// so "cal/ev/x" gives "cal" and "ev/x": an event id may hold slashes, a calendar id may not.
TEST(GoogleCalendarRequests, EventUIDSplitsAtTheFirstSlash)
{
    EXPECT_EQ(eventUIDForCalendarID(QStringLiteral("me@example.com"), QStringLiteral("abc")), QStringLiteral("me@example.com/abc"));
    struct Case {
        const char* uid;
        const char* calendar;
        const char* event;
    };
    // Without a slash both halves are empty, so "noslash" isn't taken for a calendar id. A leading
    // slash still yields the event id, beside an empty calendar.
    for (const Case& c : {Case{"cal/ev", "cal", "ev"}, Case{"cal/ev/x", "cal", "ev/x"}, Case{"noslash", "", ""},
                          Case{"/lead", "", "lead"}, Case{"", "", ""}}) {
        EXPECT_EQ(calendarIDFromEventUID(QString::fromLatin1(c.uid)), QString::fromLatin1(c.calendar)) << c.uid;
        EXPECT_EQ(eventIDFromEventUID(QString::fromLatin1(c.uid)), QString::fromLatin1(c.event)) << c.uid;
    }
}

TEST(GoogleCalendarRequests, IdsAreEncodedAsOneSegmentEach)
{
    // A raw "#" in an id would start the URL's fragment and a raw "/" would add a path segment, so
    // they go out as %23 and %2F.
    EXPECT_EQ(pathForSegments({QStringLiteral("calendars"), QStringLiteral("en.usa#holiday@group.v.calendar.google.com"),
                               QStringLiteral("events"), QStringLiteral("a/b")}),
              QStringLiteral("calendars/en.usa%23holiday%40group.v.calendar.google.com/events/a%2Fb"));
}

TEST(GoogleCalendarRequests, StepListsOfTheOperationTypes)
{
    EXPECT_EQ(stepNamesForType(kFullTwoWay).size(), 16);
    EXPECT_EQ(stepNamesForType(kUploadOnly).size(), 11);
    EXPECT_EQ(stepNamesForType(kFetchCalendars).size(), 3);
    EXPECT_EQ(stepNamesForType(kRefreshCalendar).size(), 4);
    EXPECT_EQ(stepNamesForType(kFullTwoWay).last(), QStringLiteral("fullSyncCompletion"));
    // An unknown type gives an empty list, not the steps of some other type.
    EXPECT_TRUE(stepNamesForType(QStringLiteral("Reset-server")).isEmpty());
}

TEST(GoogleCalendarRequests, FailedQueryMessages)
{
    struct Case {
        QString domain;
        qint64 code;
        const char* detail;
        const char* key;
        bool reauthorize;
    };
    const QString http = QStringLiteral("http");
    // The domain is weighed along with code and detail: "invalid_grant" asks for a new sign-in
    // under the OAuth2 domain, while http 403 with the same detail stays a quota error. The longer
    // "invalid_grant_type" under http matches nothing.
    for (const Case& c : {
             Case{NSURLErrorDomain, -1003, "", "Google Server Not Found Error", false},
             Case{NSURLErrorDomain, -1009, "", "Google Network Offline Error", false},
             Case{http, -32099, "", "Google Backend Error", false},
             Case{http, 403, "invalid_grant", "Google Quota Exceeded Error", false},
             Case{http, 410, "", "Google 410 Error", false},
             Case{kOAuth2ErrorDomain, -1001, "", "OAuth2 Authorization Failed Error", true},
             Case{kOAuth2ErrorDomain, 400, "invalid_grant", "OAuth2 Authorization Failed Error", true},
             Case{http, 400, "invalid_grant_type", "", false},
             Case{http, 500, "x Could not generate feed y", "SyncErrorServerDownTryAgainlater", false},
             Case{http, 500, "Redirection issue", "SyncErrorServerErroringOutSetupDefault", false},
             Case{http, 405, "see googlecalendar/unavailable.html", "SyncErrorServerUnavailable", false},
             Case{http, 500, "other", "", false},
         }) {
        const auto m = messageForFailedQuery({c.domain, c.code, QString::fromLatin1(c.detail)});
        EXPECT_EQ(m.key, QString::fromLatin1(c.key)) << c.code << " " << c.detail;
        EXPECT_EQ(m.reauthorize, c.reauthorize) << c.code << " " << c.detail;
        // With no key to look up, the text itself has to name the code, as "500" for the detail
        // "other".
        if (m.key.isEmpty())
            EXPECT_TRUE(m.text.contains(QString::number(c.code)));
    }
}
