// Icon and tags lines and the metadata block in event descriptions.
#include "sync/gcal/GoogleEventDescription.h"

#include <gtest/gtest.h>

namespace {
const QString kMarker = GoogleMetaData::kMarker;
}

TEST(GoogleEventDescription, IconAndTagsLinesLeaveTheNotes)
{
    // The icon is one character outside the 16-bit range, so QString holds it as two units, and
    // the parser has to keep both.
    const auto d = GoogleEventDescription::parse(QStringLiteral("Lunch\nicon: \U0001F355\ntags: food, team"));
    EXPECT_EQ(d.icon, QStringLiteral("\U0001F355"));
    EXPECT_EQ(d.tags, QStringList({QStringLiteral("food"), QStringLiteral("team")}));
    // The line break before the icon line stays with the notes; the icon and tags lines go
    // entirely.
    EXPECT_EQ(d.notes, QStringLiteral("Lunch\n"));
}

TEST(GoogleEventDescription, OnlyLinesThatStartWithTheKeyCount)
{
    // Both keys occur here, but inside a line: "icon:" ends the word "Lexicon:" and "tags:"
    // follows other words. The text must come back unchanged.
    const QString text = QStringLiteral("Lexicon: x\nsee the tags: later");
    const auto d = GoogleEventDescription::parse(text);
    EXPECT_TRUE(d.icon.isEmpty());
    EXPECT_TRUE(d.tags.isEmpty());
    EXPECT_EQ(d.notes, text);
}

TEST(GoogleEventDescription, MetadataBlockFillsWhatTheLinesLeftEmpty)
{
    struct Case {
        QString description;
        QString notes;
        QString icon;
        QStringList tags;
    };
    // In the block, D supplies the icon and B the tags as one comma-separated string. P is there
    // as a further key that must not disturb the other two.
    const QString block = QStringLiteral(R"({"D":"*","B":"a, b","P":"3"})");
    for (const Case& c : {
             Case{QStringLiteral("Notes\n") + kMarker + block, QStringLiteral("Notes\n"), QStringLiteral("*"),
                  {QStringLiteral("a"), QStringLiteral("b")}},
             // Escaped quotes are read as plain ones.
             Case{kMarker + QStringLiteral(R"({\"D\":\"!\"})"), QString(), QStringLiteral("!"), {}},
             // The icon line wins over the block.
             Case{QStringLiteral("icon: @\n") + kMarker + block, QString(), QStringLiteral("@"), {QStringLiteral("a"), QStringLiteral("b")}},
             // Not JSON: the notes only, nothing else from the block.
             Case{QStringLiteral("N\n") + kMarker + QStringLiteral("{D: broken"), QStringLiteral("N\n"), QString(), {}},
         }) {
        // Each field is filled on its own: in the case with an icon line, "@" stays while the tags
        // still come from the block.
        const auto d = GoogleEventDescription::parse(c.description);
        EXPECT_EQ(d.notes, c.notes) << c.description.toStdString();
        EXPECT_EQ(d.icon, c.icon) << c.description.toStdString();
        EXPECT_EQ(d.tags, c.tags) << c.description.toStdString();
    }
}

TEST(GoogleMetaData, SplitAtTheFirstMarker)
{
    const QString text = QStringLiteral("Buy milk\n") + kMarker + QStringLiteral("{}") + kMarker;
    EXPECT_EQ(GoogleMetaData::noteFromNoteString(text), QStringLiteral("Buy milk\n"));
    // Only the first marker splits the text, so a second one stays in the metadata as ordinary
    // text.
    EXPECT_EQ(GoogleMetaData::metaDataFromNoteString(text), QStringLiteral("{}") + kMarker);
    EXPECT_EQ(GoogleMetaData::noteFromNoteString(QStringLiteral("plain")), QStringLiteral("plain"));
    // Without a marker the whole text is the note and the metadata is empty. A null and an empty
    // QString compare equal, so either would pass.
    EXPECT_EQ(GoogleMetaData::metaDataFromNoteString(QStringLiteral("plain")), QString());
    // This is valid JSON but an array, and a block has to be an object.
    EXPECT_FALSE(GoogleMetaData::parseBlock(QStringLiteral("[1]")).has_value());
    EXPECT_FALSE(GoogleMetaData::parseBlock(QStringLiteral("nope")).has_value());
}
