// Everyday sentences, as a new user types them, through both English parsers: the table in
// data/everyday_sentences.tsv fixes the zone and "now" in its header and gives, per row, the parser,
// the sentence and every field the result must hold (no more, no fewer). Local times are read
// through Qt's own zone data, not the parsers' calendars.
//
// Fields, separated by " | ": title, place, start/end/due ("yyyy-MM-dd HH:mm" with a time, or
// "yyyy-MM-dd" for a day alone), length ("90min", "7200s", "2h", "3d", "2w", "1mo", "1y"),
// repeat ("frequency/interval"), calendar, project, context, tags, ignoreTexts, and
// breakfast/lunch/dinner ("yes"). "refused" is the empty dictionary: the item's title is then the
// sentence as typed.
#include "LanguageFixture.h"

#include "language/NLEventParser_en.h"
#include "language/NLTaskParser_en.h"
#include "support/TestData.h"

#include <QFile>
#include <QHash>
#include <QTextStream>

#include <cstdio>

namespace corpus {

struct Row {
    int line;
    QString zone;
    QString now;
    QString parser;
    QString sentence;
    QString expected;
};

const QString kSeparator = QStringLiteral(" | ");

// The fields sorted by name, so that the order they are written in does not matter.
QString canonical(QStringList fields)
{
    fields.sort();
    return fields.join(kSeparator);
}

} // namespace corpus

class CorpusTest : public LanguageFixture {
protected:
    QString dateField(const QVariantMap& result, const QString& name, const QString& key, const QString& hasTimeKey) const
    {
        const QString local = localText(result.value(key).toDouble());
        if (!result.contains(hasTimeKey))
            return QStringLiteral("%1=%2 (no HasTime key)").arg(name, local);
        if (result.value(hasTimeKey).toBool())
            return QStringLiteral("%1=%2").arg(name, local);
        // A day alone comes at 12:00; anything else is worth seeing.
        return local.endsWith(QLatin1String(" 12:00")) ? QStringLiteral("%1=%2").arg(name, local.left(10))
                                                        : QStringLiteral("%1=%2 (untimed)").arg(name, local);
    }

    static QString lengthField(const NLDateComponents& c)
    {
        QStringList parts;
        const std::pair<const std::optional<int>*, const char*> units[] = {{&c.second, "s"}, {&c.minute, "min"}, {&c.hour, "h"},
                                                                           {&c.day, "d"}, {&c.weekOfMonth, "w"}, {&c.month, "mo"},
                                                                           {&c.year, "y"}};
        for (const auto& [field, unit] : units)
            if (*field)
                parts << QStringLiteral("%1%2").arg(**field).arg(QLatin1String(unit));
        return QStringLiteral("length=%1").arg(parts.join(u'+'));
    }

    // The result in the table's notation; keys it has no name for show as they are.
    QString written(QVariantMap result) const
    {
        if (result.isEmpty())
            return QStringLiteral("refused");
        QStringList fields;
        auto take = [&](const QString& key) { return result.take(key); };
        const std::pair<QString, QString> dates[] = {{QStringLiteral("start"), nlkeys::startDate},
                                                     {QStringLiteral("end"), nlkeys::endDate},
                                                     {QStringLiteral("due"), nlkeys::dueDate}};
        for (const auto& [name, key] : dates) {
            const QString hasTimeKey = key + QStringLiteral("HasTime");
            if (result.contains(key))
                fields << dateField(result, name, key, hasTimeKey);
            else if (result.contains(hasTimeKey))
                fields << QStringLiteral("%1HasTime without a date").arg(name);
            take(key);
            take(hasTimeKey);
        }
        if (result.contains(nlkeys::duration))
            fields << lengthField(take(nlkeys::duration).value<NLDateComponents>());
        if (result.contains(nlkeys::repeatFrequency) || result.contains(nlkeys::repeatInterval))
            fields << QStringLiteral("repeat=%1/%2")
                          .arg(take(nlkeys::repeatFrequency).toString(), take(nlkeys::repeatInterval).toString());
        if (result.contains(nlkeys::description))
            fields << QStringLiteral("title=%1").arg(take(nlkeys::description).toString());
        if (result.contains(nlkeys::location))
            fields << QStringLiteral("place=%1").arg(take(nlkeys::location).toString());
        for (const QString& meal : {nlkeys::breakfast, nlkeys::lunch, nlkeys::dinner})
            if (result.contains(meal))
                fields << QStringLiteral("%1=%2").arg(meal, take(meal).toBool() ? QStringLiteral("yes") : QStringLiteral("no"));
        for (auto it = result.cbegin(); it != result.cend(); ++it)
            fields << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
        return corpus::canonical(fields);
    }

    // The table's rows; the lines "@zone" and "@now" hold for the rows after them.
    std::vector<corpus::Row> readTable(const QString& name)
    {
        QString zone;
        QString now;
        std::vector<corpus::Row> rows;
        QFile file(kr::test::dataPath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            ADD_FAILURE() << "cannot read " << name.toStdString();
            return rows;
        }
        QTextStream in(&file);
        int line = 0;
        while (!in.atEnd()) {
            const QString text = in.readLine();
            ++line;
            if (text.trimmed().isEmpty() || text.startsWith(u'#'))
                continue;
            const QStringList columns = text.split(u'\t');
            if (columns.size() == 2 && columns[0] == QLatin1String("@zone")) {
                zone = columns[1];
            } else if (columns.size() == 2 && columns[0] == QLatin1String("@now")) {
                now = columns[1];
            } else if (columns.size() == 3 && (columns[0] == QLatin1String("event") || columns[0] == QLatin1String("task"))) {
                EXPECT_FALSE(zone.isEmpty() || now.isEmpty()) << "line " << line << ": no @zone or @now before it";
                rows.push_back({line, zone, now, columns[0], columns[1], corpus::canonical(columns[2].split(corpus::kSeparator))});
            } else {
                ADD_FAILURE() << name.toStdString() << ":" << line << ": not a row: " << text.toStdString();
            }
        }
        return rows;
    }

    // Every row of the table through its parser; the misread rows are the failure.
    void expectTableReads(const QString& name, size_t minimumRows)
    {
        const std::vector<corpus::Row> rows = readTable(name);
        ASSERT_GT(rows.size(), minimumRows);
        int passed = 0;
        QStringList misread;
        for (const corpus::Row& row : rows) {
            if (row.zone != m_zone)
                useZone(row.zone);
            setNow(row.now);
            NLParser& parser = row.parser == QLatin1String("task") ? static_cast<NLParser&>(*NLTaskParser_en::parser())
                                                                    : static_cast<NLParser&>(*NLEventParser_en::parser());
            const QString got = written(parser.parseText(row.sentence));
            if (got == row.expected)
                ++passed;
            else
                misread << QStringLiteral("line %1: %2\t%3\t%4\n    expected: %5")
                               .arg(row.line)
                               .arg(row.parser, row.sentence, got, row.expected);
        }
        const QString rate = QStringLiteral("%1: %2 of %3 sentences read as expected").arg(name).arg(passed).arg(rows.size());
        RecordProperty("passRate", rate.toStdString());
        std::printf("%s\n", qPrintable(rate));
        EXPECT_TRUE(misread.isEmpty()) << rate.toStdString() << "; misread (line: parser, sentence, got):\n"
                                       << misread.join(u'\n').toStdString();
    }
};

TEST_F(CorpusTest, EverydaySentencesReadAsMeant) { expectTableReads(QStringLiteral("everyday_sentences.tsv"), 100); }

TEST_F(CorpusTest, DayPhrasesReadAsMeant) { expectTableReads(QStringLiteral("day_phrases.tsv"), 60); }

// The day phrases' first day against a second reader's (day_phrases_oracle.tsv, written by
// scripts/day-phrases-oracle.js): a row where they differ must say why the table is right, and
// a row where they agree must not keep an old reason. Where the oracle names no hour, the days
// are compared.
TEST_F(CorpusTest, DayPhrasesDifferFromTheOracleOnlyWhereReviewed)
{
    const std::vector<corpus::Row> rows = readTable(QStringLiteral("day_phrases.tsv"));
    QFile file(kr::test::dataPath(QStringLiteral("day_phrases_oracle.tsv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    struct Oracle {
        QString first;
        QString review;
    };
    QHash<QString, Oracle> oracle;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList columns = line.split(u'\t');
        ASSERT_EQ(columns.size(), 5) << line.toStdString();
        oracle.insert(columns[0] + u'\t' + columns[1], {columns[2], columns[4]});
    }
    QStringList faults;
    for (const corpus::Row& row : rows) {
        const auto it = oracle.constFind(row.parser + u'\t' + row.sentence);
        if (it == oracle.cend()) {
            faults << QStringLiteral("line %1: %2 has no oracle row; run the script").arg(row.line).arg(row.sentence);
            continue;
        }
        QString first = QStringLiteral("none");
        for (const QString& field : row.expected.split(corpus::kSeparator))
            if (field.startsWith(QLatin1String("start=")) || (first == QLatin1String("none") && field.startsWith(QLatin1String("due="))))
                first = field.section(u'=', 1);
        const bool oracleHasHour = it->first.size() > 10;
        const bool agree = oracleHasHour || it->first == QLatin1String("none") ? first == it->first : first.left(10) == it->first;
        if (!agree && it->review.isEmpty())
            faults << QStringLiteral("line %1: %2: table %3, oracle %4, and no review").arg(row.line).arg(row.sentence, first, it->first);
        if (agree && !it->review.isEmpty())
            faults << QStringLiteral("line %1: %2: agrees with the oracle but keeps a review").arg(row.line).arg(row.sentence);
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}
