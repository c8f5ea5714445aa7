#include "platform/strings/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <gtest/gtest.h>

using platform::strings::appendJsonValue;

namespace {

QByteArray byQt(const QVariant& v)
{
    const QByteArray a = QJsonDocument(QJsonArray{QJsonValue::fromVariant(v)}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

} // namespace

// The direct writer gives Qt's bytes: escapes at either end, side by side and between plain runs,
// every control character, text beyond ASCII, a lone surrogate, and lists of them.
TEST(JsonText, StringsAsQtWritesThem)
{
    QList<QString> cases = {
        QString(),
        QStringLiteral("bench@group.calendar.google.com/ev00016"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("\\\"\n"),
        QStringLiteral("line one\nline two\r\n\ttabbed\b\f"),
        QStringLiteral("Zürich – 東京 😀"),
        QString(QChar(0xd800)) + QStringLiteral("lone"),
    };
    for (int c = 0; c < 0x20; ++c)
        cases << QStringLiteral("a") + QChar(c) + QStringLiteral("b");
    cases << QString(QChar(0x7f));

    QVariantList all;
    for (const QString& s : cases) {
        QByteArray out("prefix,");
        appendJsonValue(out, s);
        EXPECT_EQ(out, "prefix," + byQt(s)) << s.toStdString();
        all << s;
    }
    QByteArray list;
    appendJsonValue(list, all);
    EXPECT_EQ(list, byQt(all));
}
