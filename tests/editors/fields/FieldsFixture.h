#pragma once
// Alerts answered in place of a user, and the default store emptied of calendars and tags.
#include "editors/fields/EditorAlerts.h"

#include "model/KRCalCalendar.h"
#include "model/KRTag.h"
#include "store/KRCalCalendarStore.h"

#include <QList>

#include <gtest/gtest.h>

namespace fieldstest {

// Answers every alert with the next of `answers` (1000 + button index), recording the alerts.
class AlertAnswers {
public:
    explicit AlertAnswers(QList<int> answers = {}) : m_answers(std::move(answers))
    {
        EditorAlerts::setRunner([this](const EditorAlert& alert) {
            shown << alert;
            return m_answers.isEmpty() ? 0 : m_answers.takeFirst();
        });
    }
    ~AlertAnswers() { EditorAlerts::setRunner({}); }
    void answer(int value) { m_answers << value; }
    QList<EditorAlert> shown;

private:
    QList<int> m_answers;
};

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (const QString& type : {QStringLiteral("KRTag"), QStringLiteral("KRCalCalendar")}) {
            for (auto& object : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)))
                if (!std::dynamic_pointer_cast<KRInternalTag>(object) && !std::dynamic_pointer_cast<KRInternalCalendar>(object))
                    store->deleteObject(object);
        }
        save();
    }
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }

    KRCalCalendarStore* store = nullptr;
};

} // namespace fieldstest
