/*
 * Gives account tests a clean store and replaces the pane's outside effects with hooks that write
 * into the fixture's members. A test creates accounts, saves them, builds a pane and then reads
 * the recorded lists. The hooks are in place before the test body runs, so a pane built there uses
 * them from the start. They point back to the fixture and are removed again in TearDown.
 */
#pragma once
// The account pane over the program's store file: no accounts at the start, alerts answered by a
// script, sync requests and warning notifications recorded.
#include "preferences/accounts/AccountPreferencesViewController.h"

#include "editors/fields/EditorAlerts.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "support/Wait.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <deque>

namespace accountstest {

class AccountPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
        AccountPaneServices s;
        s.syncAccount = [this](const std::shared_ptr<KRSyncAccount>& account, quint64 options) {
            // One entry is the account's URI, a space and the options as a decimal number.
            syncRequests << account->objectID().uriRepresentation().toString() + QStringLiteral(" ") + QString::number(options);
        };
        s.notify = [this](const QString& title, const QString& text) { notices << title + QStringLiteral(" / ") + text; };
        s.openBrowser = [this](const QUrl& url) { browserOpened << url; };
        s.systemEventCalendarTitles = [this] { return systemCalendars; };
        AccountPreferencesViewController::setServices(s);
        EditorAlerts::setRunner([this](const EditorAlert& alert) {
            alerts << alert.messageText;
            // With no answers queued the first button is pressed. Otherwise the front answer is
            // used up and added to the first button's code, so {1, 0} presses the second button,
            // then the first.
            if (answers.empty())
                return EditorAlerts::kFirstButtonReturn;
            const int a = answers.front();
            answers.pop_front();
            return EditorAlerts::kFirstButtonReturn + a;
        });
    }
    void TearDown() override
    {
        // The hooks hold a pointer to this fixture, so they are cleared before it is destroyed.
        EditorAlerts::setRunner({});
        AccountPreferencesViewController::setServices({});
        wipe();
    }
    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                store->deleteObject(o);
        // A failed ASSERT here returns from wipe() alone; the caller goes on with the failure
        // recorded.
        ASSERT_FALSE(store->saveChanges().isError());
    }
    // The account is inserted but not saved, so a test can set more fields before it calls save().
    template <class T> std::shared_ptr<T> account(const QString& title, const QString& user, const QString& password, bool enabled = true)
    {
        auto a = store->insertNewObjectOfType<T>();
        a->setTitle(title);
        a->setUsername(user);
        a->setPassword(password);
        a->setEnabled(enabled);
        return a;
    }
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }
    // A saved new user name marks a first sync; this puts the account back to "has synced".
    void markSynced(const std::shared_ptr<KRSyncAccount>& a, double when)
    {
        // The first save has to come before the flag is cleared, because saving a new user name
        // would set it again. By the second save the last synced name equals the user name.
        save();
        a->setFirstTimeSync(false);
        a->setLastFullSyncDate(when);
        a->setLastSyncUserName(a->username());
        save();
    }
    static QString uriOf(const std::shared_ptr<KRSyncAccount>& a) { return a->objectID().uriRepresentation().toString(); }
    // Selects the account's row as a user would.
    static void select(AccountPreferencesViewController& pane, const std::shared_ptr<KRSyncAccount>& a)
    {
        // Rows are matched by the account's URI. An account that is not in the list leaves the
        // selection as it was.
        const auto& rows = pane.userAccountRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].accountObjectID == uriOf(a))
                pane.selectUserAccountRow(int(i));
    }

    KRCalCalendarStore* store = nullptr;
    QStringList syncRequests;
    QStringList notices;
    QList<QUrl> browserOpened;
    // Having no value differs from an empty list; tests that care about similar calendars set it.
    std::optional<QStringList> systemCalendars;
    QStringList alerts;
    std::deque<int> answers; // button index per alert, in order; none left: the first button
};

} // namespace accountstest
