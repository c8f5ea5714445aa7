/*
 * Creates calendar, task list and address book sources in an Evolution Data Server session and
 * checks them through the real client library. Both tests use the session that
 * EdsSession::shared() returns and stop at once if it reports an error. A source is made by name,
 * then fetched by the uid that createSource() hands back, and the calendar test goes on to write
 * and read an event through it.
 */
#include "support/Check.h"
#include "support/eds/EdsSession.h"

#include <memory>

using namespace kr::test;

namespace {

// Gives back one GObject reference. unique_ptr skips its deleter for null, so g_object_unref() is
// not called on a null pointer.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace

TEST(EdsSession, AnEventAddedToANewLocalCalendarReadsBack)
{
    EdsSession& eds = EdsSession::shared();
    KR_ASSERT_OK(eds.error());
    QString uid;
    KR_ASSERT_OK(eds.createSource(EdsSession::Kind::Calendar, QStringLiteral("Work"), &uid));
    GObjectPtr<ESource> source(eds.refSource(uid));
    ASSERT_TRUE(source);
    EXPECT_STREQ(e_source_get_display_name(source.get()), "Work");
    EXPECT_TRUE(e_source_has_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR));

    // One deadline serves the connect, the write and the read, which all take its cancellable.
    EdsDeadline deadline;
    // GLib wants this null when a call begins. It can be reused below because each failing call
    // ends the test.
    GError* error = nullptr;
    GObjectPtr<ECalClient> client(E_CAL_CLIENT(
        e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kEdsDontWaitForConnected, deadline.cancellable(), &error)));
    ASSERT_TRUE(client) << takeErrorMessage(error).toStdString();

    GObjectPtr<ICalComponent> event(i_cal_component_new_from_string(
        "BEGIN:VEVENT\r\nUID:dentist-1\r\nDTSTAMP:20261213T120000Z\r\nDTSTART:20261214T090000Z\r\n"
        "DTEND:20261214T100000Z\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\n"));
    ASSERT_TRUE(event);
    gchar* createdUid = nullptr;
    ASSERT_TRUE(e_cal_client_create_object_sync(client.get(), event.get(), E_CAL_OPERATION_FLAG_NONE, &createdUid,
                                                deadline.cancellable(), &error))
        << takeErrorMessage(error).toStdString();
    EXPECT_STREQ(createdUid, "dentist-1");
    // The library allocates the returned uid, so it is released with g_free() and not delete.
    g_free(createdUid);

    ICalComponent* stored = nullptr;
    // The null argument is the recurrence id: the event itself is wanted, not a single occurrence.
    ASSERT_TRUE(e_cal_client_get_object_sync(client.get(), "dentist-1", nullptr, &stored, deadline.cancellable(), &error))
        << takeErrorMessage(error).toStdString();
    GObjectPtr<ICalComponent> readBack(stored);
    EXPECT_STREQ(i_cal_component_get_summary(readBack.get()), "Dentist");
}

TEST(EdsSession, TaskListsAndAddressBooksAreSourcesOfTheirOwnKind)
{
    EdsSession& eds = EdsSession::shared();
    KR_ASSERT_OK(eds.error());
    const struct {
        EdsSession::Kind kind;
        const char* extension;
    } cases[] = {
        {EdsSession::Kind::TaskList, E_SOURCE_EXTENSION_TASK_LIST},
        {EdsSession::Kind::AddressBook, E_SOURCE_EXTENSION_ADDRESS_BOOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        QString uid;
        // Both sources are called "Personal"; the uid, not the name, tells them apart.
        KR_ASSERT_OK(eds.createSource(c.kind, QStringLiteral("Personal"), &uid));
        GObjectPtr<ESource> source(eds.refSource(uid));
        ASSERT_TRUE(source);
        EXPECT_TRUE(e_source_has_extension(source.get(), c.extension));
        EXPECT_FALSE(e_source_has_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR));
    }
}
