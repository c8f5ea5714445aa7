// Every key the sources look up in the strings table has an entry, so no screen ever shows a raw
// key ("New NLP Event Placeholder", "%CompletedInteger").
#include "support/TestData.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The keys of one source file's look-ups: string literals in the call's argument, and named
// constants of the same file defined as literals. A literal that is formatted first
// (`QStringLiteral("x:%1").arg(...)`) builds a family of keys and is left out.
QStringList keysLookedUpIn(const QString& source)
{
    static const QRegularExpression call(QStringLiteral(R"re((?<![\w])(?:localizedString|localized)\()re"));
    static const QRegularExpression literal(QStringLiteral(R"re(QStringLiteral\("((?:[^"\\]|\\.)*)"\)(\.arg\()?)re"));
    static const QRegularExpression constant(QStringLiteral(R"re(const QString (k\w+)\s*=\s*QStringLiteral\("((?:[^"\\]|\\.)*)"\))re"));
    static const QRegularExpression identifier(QStringLiteral(R"re(\b(k\w+)\b)re"));
    QHash<QString, QString> constants;
    for (auto it = constant.globalMatch(source); it.hasNext();) {
        const auto m = it.next();
        constants.insert(m.captured(1), m.captured(2));
    }
    QStringList keys;
    for (const QString& line : source.split(QLatin1Char('\n'))) {
        for (auto it = call.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            qsizetype i = m.capturedEnd(), depth = 1;
            for (; i < line.size() && depth > 0; ++i)
                depth += line.at(i) == QLatin1Char('(') ? 1 : line.at(i) == QLatin1Char(')') ? -1 : 0;
            const QString argument = line.mid(m.capturedEnd(), i - 1 - m.capturedEnd());
            if (argument.startsWith(QLatin1String("const QString")))
                continue; // the function's own declaration
            for (auto lit = literal.globalMatch(argument); lit.hasNext();) {
                const auto l = lit.next();
                if (l.captured(2).isEmpty())
                    keys << l.captured(1).replace(QLatin1String("\\\""), QLatin1String("\""));
            }
            for (auto id = identifier.globalMatch(argument); id.hasNext();)
                if (const QString name = id.next().captured(1); constants.contains(name))
                    keys << constants.value(name);
        }
    }
    return keys;
}

TEST(StringsTable, EveryKeyTheSourcesLookUpHasAnEntry)
{
    QFile file(kr::test::sourceRoot() + QStringLiteral("/resources/strings/en/CorvaneCommon.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    ASSERT_FALSE(table.isEmpty());
    QStringList missing;
    int looked = 0;
    for (const QString folder : {QStringLiteral("/src"), QStringLiteral("/app")}) {
        QDirIterator it(kr::test::sourceRoot() + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile source(it.next());
            ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << source.fileName().toStdString();
            for (const QString& key : keysLookedUpIn(QString::fromUtf8(source.readAll()))) {
                ++looked;
                if (!table.contains(key))
                    missing << QStringLiteral("%1 (%2)").arg(key, it.fileName());
            }
        }
    }
    EXPECT_GT(looked, 200); // the scan finds the look-ups at all
    missing.removeDuplicates();
    EXPECT_EQ(missing, QStringList());
}

TEST(StringsTable, TheScanFindsLiteralsTernariesAndConstants)
{
    const QString source = QStringLiteral(R"(
const QString kPlaceholderKey = QStringLiteral("New Placeholder");
QString localized(const QString& key);
void f() {
    a(localizedString(QStringLiteral("Plain")));
    b(localized(on ? QStringLiteral("On") : QStringLiteral("Off")).arg(1));
    c(localized(kPlaceholderKey));
    d(localized(QStringLiteral("Field:%1").arg(name)));
}
)");
    EXPECT_EQ(keysLookedUpIn(source), (QStringList{"Plain", "On", "Off", "New Placeholder"}));
}

} // namespace
