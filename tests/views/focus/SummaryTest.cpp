// The item summary over stored tasks and events: font sizes by setting, the text's lines, the
// popover size, what each kind of link does (own links marked by the summary, anchors from notes
// only opened for ordinary schemes), keys, and the activity record.
#include "FocusFixture.h"

#include "model/KRProject.h"
#include "views/focus/ItemSummary.h"

#include <QDir>
#include <QImage>
#include <QPainter>

using namespace focustest;

namespace {

class Summary : public FocusFixture {
protected:
    void SetUp() override
    {
        FocusFixture::SetUp();
        calendar->setValue(QColor(Qt::darkGreen), QStringLiteral("color"));
        save();
        ItemSummary::setExternalOpener([this](const QUrl& url) { opened << url; });
    }
    std::unique_ptr<ItemSummary> summaryOf(const objectstore::ObjectPtr& item)
    {
        auto s = std::make_unique<ItemSummary>(CorvaneID::CorvaneIDFromObject(item));
        EXPECT_TRUE(s->prepareLabelData());
        return s;
    }
    ItemSummary::LinkResult click(ItemSummary& s, const QString& href, bool last = false)
    {
        const int at = s.positionOfAnchor(href, last);
        EXPECT_GE(at, 0) << href.toStdString();
        return at < 0 ? ItemSummary::LinkResult::NotOurs : s.clickAt(at);
    }
    // Draws the summary's text for a look, when KR_SCREENSHOT_DIR is set.
    void screenshot(const ItemSummary& s, const QString& name)
    {
        const QString dir = qEnvironmentVariable("KR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QImage image(s.preferredContentSize().toSize(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        std::unique_ptr<QTextDocument> copy(s.document().clone());
        copy->drawContents(&p);
        p.end();
        image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }
    QList<QUrl> opened;
};

} // namespace

TEST_F(Summary, FontSizesBySetting)
{
    auto t = task(QStringLiteral("Sizes"));
    save();
    const struct {
        int setting;
        double large, regular;
    } cases[] = {{15, 22, 18}, {10, 20, 16}, {5, 15, 13}, {0, 15, 13}, {12, 15, 13}};
    for (const auto& c : cases) {
        setSetting(KRDefaultKeys::KRDetailViewFontSize, c.setting);
        ItemSummary s(CorvaneID::CorvaneIDFromObject(t));
        EXPECT_EQ(s.largeFontSize(), c.large) << c.setting;
        EXPECT_EQ(s.regularFontSize(), c.regular) << c.setting;
    }
}

TEST_F(Summary, TaskLinesAndOwnLinks)
{
    auto t = task(QStringLiteral("Garden"), local(2026, 6, 10, 17));
    t->setFlagged(true);
    t->setPercentComplete(40);
    auto seeds = task(QStringLiteral("Seeds"));
    auto soil = task(QStringLiteral("Soil"));
    soil->setCompletedTime(local(2026, 6, 9, 10));
    t->addSubTasksObject(seeds);
    t->addSubTasksObject(soil);
    save();
    auto s = summaryOf(t);
    screenshot(*s, QStringLiteral("summary-task"));
    const QString text = s->plainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Garden"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Seeds")));
    EXPECT_TRUE(text.contains(QStringLiteral("40% Complete"))) << text.toStdString();
    EXPECT_DOUBLE_EQ(ItemSummary::progressArcDegrees(25), 90.0);
    EXPECT_GE(s->preferredContentSize().width(), ItemSummary::kMinWidth);
    EXPECT_LE(s->preferredContentSize().height(), ItemSummary::kMaxHeight);

    // The star toggles and saves.
    EXPECT_EQ(click(*s, ItemSummary::kStarLink), ItemSummary::LinkResult::Handled);
    EXPECT_FALSE(t->flagged());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_FALSE(s->allowsContextMenuAt(s->positionOfAnchor(ItemSummary::kStarLink)));

    // Date links do nothing.
    const QString before = s->plainText();
    EXPECT_EQ(click(*s, ItemSummary::kEditTimeLink), ItemSummary::LinkResult::Handled);
    EXPECT_EQ(s->plainText(), before);
    EXPECT_FALSE(store->hasChanges());

    // A subtask's icon completes it; its title shows it.
    const QString seedsURI = seeds->uriRepresentation().toString();
    EXPECT_EQ(click(*s, seedsURI + QStringLiteral("?action=completed")), ItemSummary::LinkResult::Handled);
    EXPECT_TRUE(seeds->isCompleted());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(click(*s, seedsURI), ItemSummary::LinkResult::Handled);
    EXPECT_TRUE(s->corvaneID()->isEqual(*CorvaneID::CorvaneIDFromObject(seeds)));
    EXPECT_TRUE(s->plainText().contains(QStringLiteral("Parent")));
    EXPECT_TRUE(opened.isEmpty());
}

// Anchors inside synced notes never act as the summary's own links.
TEST_F(Summary, NoteAnchorsOpenOnlyOrdinarySchemes)
{
    auto t = task(QStringLiteral("Notes"));
    auto other = task(QStringLiteral("Other"));
    save();
    const QString otherURI = other->uriRepresentation().toString();
    t->setNotes(QStringLiteral("<p><a href=\"star://\">star</a> <a href=\"%1?action=completed\">done</a> "
                               "<a href=\"javascript:alert(1)\">js</a> <a href=\"file:///etc/passwd\">file</a> "
                               "<a href=\"https://example.com/x\">web</a><img src=\"http://127.0.0.1:1/track.png\"></p>")
                    .arg(otherURI));
    save();
    auto s = summaryOf(t);
    for (const QString& href : {QStringLiteral("star://"), otherURI + QStringLiteral("?action=completed"),
                                QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///etc/passwd")})
        EXPECT_EQ(click(*s, href, true), ItemSummary::LinkResult::Refused) << href.toStdString();
    EXPECT_FALSE(t->flagged());
    EXPECT_FALSE(other->isCompleted());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(click(*s, QStringLiteral("https://example.com/x")), ItemSummary::LinkResult::OpenedExternally);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))});
}

TEST_F(Summary, BadNotesAndLongTextsAreShownWithoutHarm)
{
    auto t = task(QStringLiteral("Line one\nline two ") + QString(5000, QLatin1Char('x')));
    QString nested;
    for (int i = 0; i < 2000; ++i)
        nested += QStringLiteral("<div><b>");
    t->setNotes(nested + QStringLiteral("deep") + QString(300000, QLatin1Char('y')));
    save();
    auto s = summaryOf(t);
    EXPECT_EQ(s->preferredContentSize().height(), ItemSummary::kMaxHeight);
    EXPECT_TRUE(s->scrollsFromTop());
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(Summary, EventLinesSizeAndActivityRecord)
{
    setSetting(KRDefaultKeys::KRCalPriorityColor_Free, QVariantList{0.0, 0.5, 0.0, 1.0});
    auto e = event(QStringLiteral("Lunch"), local(2026, 6, 10, 12), local(2026, 6, 10, 13));
    e->setBusyStatus(KRCalEvent::BusyStatusFree);
    save();
    auto s = summaryOf(e);
    screenshot(*s, QStringLiteral("summary-event"));
    const QString text = s->plainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Lunch"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Free")));
    EXPECT_TRUE(text.contains(QStringLiteral("Home")));
    const double docHeight = std::ceil(s->document().size().height());
    EXPECT_EQ(s->preferredContentSize().height(), docHeight + 25);
    EXPECT_GE(s->preferredContentSize().width(), ItemSummary::kMinWidth);

    const auto& activity = SummaryActivity::current();
    EXPECT_TRUE(activity.valid);
    EXPECT_EQ(activity.type, QStringLiteral("net.trelmont.corvane.view"));
    EXPECT_EQ(activity.userInfo.value(QStringLiteral("corvaneID")).toString(), CorvaneID::CorvaneIDFromObject(e)->stringValue());
    EXPECT_FALSE(s->keyPressed(Qt::Key_Down));
    EXPECT_TRUE(activity.valid);
    EXPECT_TRUE(s->keyPressed(Qt::Key_Space));
    EXPECT_FALSE(activity.valid);

    // Gone: nothing is built, the text stays.
    const QString before = s->plainText();
    store->deleteObject(e);
    save();
    EXPECT_FALSE(s->prepareLabelData());
    EXPECT_EQ(s->plainText(), before);
}
