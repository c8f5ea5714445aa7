// Whole sentences through the English parsers, from tables in data/: each table fixes the display
// zone and "now", and each row gives a sentence and the exact dictionary it must yield.
#include "LanguageFixture.h"

#include "language/NLEventParser_en.h"
#include "language/NLTaskParser_en.h"
#include "support/TestData.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

// Feeds the sentences of a JSON table to the English event or task parser and compares the
// dictionary each returns with the one in its row. The test runs once per file named at the end.
// The table sets the zone for the whole run, while clock and parser kind are table defaults that a
// row may replace.
class SentenceTablesTest : public LanguageFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(SentenceTablesTest, EverySentenceYieldsItsDictionary)
{
    QFile file(kr::test::dataPath(QString::fromLatin1(GetParam())));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << GetParam();
    QJsonParseError error;
    const QJsonObject table = QJsonDocument::fromJson(file.readAll(), &error).object();
    // A file that does not parse gives an empty object, so the error is checked before anything is
    // read from it.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    useZone(table.value(QStringLiteral("zone")).toString());
    const QJsonArray rows = table.value(QStringLiteral("cases")).toArray();
    // With no rows the loop would check nothing and still pass.
    ASSERT_FALSE(rows.isEmpty());
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        const QString text = row.value(QStringLiteral("text")).toString();
        SCOPED_TRACE(text.toStdString());
        setNow(row.value(QStringLiteral("now")).toString(table.value(QStringLiteral("now")).toString()));
        const QString kind = row.value(QStringLiteral("parser")).toString(table.value(QStringLiteral("parser")).toString());
        // Anything but "task" selects the event parser.
        NLParser& parser = kind == QLatin1String("task") ? static_cast<NLParser&>(*NLTaskParser_en::parser())
                                                         : static_cast<NLParser&>(*NLEventParser_en::parser());
        if (row.contains(QStringLiteral("preferredDate")))
            parser.setPreferredDate(local_(row.value(QStringLiteral("preferredDate")).toString()));
        expectResult(parser.parseText(text), row.value(QStringLiteral("expect")).toObject());
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, SentenceTablesTest,
                         ::testing::Values("event_sentences.json", "task_sentences.json", "daylight_saving_day.json", "east_of_gmt.json"));
