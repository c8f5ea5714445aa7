#include "PreferencesFixture.h"

#include "preferences/KRUserDefaultsController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <future>

using prefstest::SettingsFixture;

namespace {
KRUserDefaultsController& controller()
{
    return KRUserDefaultsController::sharedUserDefaultsController();
}
const QString kMenuItemPath = QStringLiteral("values.") + KRDefaultKeys::KRDShowMenuStatusItem;
const QString kBackupPath = QStringLiteral("values.") + KRDefaultKeys::KRAutomaticBackup;
} // namespace

class BindingController : public SettingsFixture {};

TEST_F(BindingController, OneControllerPerProcessEvenWhenFirstCallsRace)
{
    auto other = std::async(std::launch::async, [] { return &KRUserDefaultsController::sharedUserDefaultsController(); });
    EXPECT_EQ(other.get(), &controller());
}

TEST_F(BindingController, KeyPathsNameSettingsOnlyUnderValues)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("values.KRLogging"), QStringLiteral("KRLogging")},
        {QStringLiteral("values."), QString()},
        {QStringLiteral("KRLogging"), QString()},
        {QStringLiteral("value.KRLogging"), QString()},
    };
    for (const auto& [path, key] : cases)
        EXPECT_EQ(KRUserDefaultsController::settingsKeyForKeyPath(path), key) << path.toStdString();
}

// A click in one pane writes the file once, relays once, announces once, and the other pane's
// control follows.
TEST_F(BindingController, AControlChangeIsWrittenRelayedAndAnnouncedOnceAndSeenByOtherPanes)
{
    touched << KRDefaultKeys::KRDShowMenuStatusItem;
    settings().setBool(false, KRDefaultKeys::KRDShowMenuStatusItem);
    QWidget paneA, paneB;
    auto* boxA = new QCheckBox(QStringLiteral("Show in menu bar"), &paneA);
    auto* boxB = new QCheckBox(QStringLiteral("Show in menu bar"), &paneB);
    controller().bindCheckBox(boxA, kMenuItemPath);
    controller().bindCheckBox(boxB, kMenuItemPath);
    EXPECT_FALSE(boxB->isChecked());
    resetCounts();

    QTest::mouseClick(boxA, Qt::LeftButton);

    EXPECT_EQ(relayed, QStringList{KRDefaultKeys::KRDShowMenuStatusItem});
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(onDisk(KRDefaultKeys::KRDShowMenuStatusItem), QVariant(true));
    EXPECT_TRUE(boxB->isChecked());

    // And back the other way, by keyboard.
    boxB->setFocus();
    QTest::keyClick(boxB, Qt::Key_Space);
    EXPECT_FALSE(boxA->isChecked());
    EXPECT_EQ(relayed.size(), 2);
    EXPECT_EQ(announcements, 2);
}

// The pop-up shows the stored value through its transformer and writes the table's key back;
// values of the wrong type or outside the table select nothing and write nothing.
TEST_F(BindingController, PopUpsGoThroughTheirTransformerAndLeaveForeignValuesAlone)
{
    touched << KRDefaultKeys::KRAutomaticBackup;
    QComboBox popUp;
    for (const char* title : {"Never", "Daily", "2 days", "3 days", "4 days", "5 days", "6 days", "Weekly"})
        popUp.addItem(QString::fromLatin1(title));
    KRBindingOptions options;
    options.valueTransformerName = QStringLiteral("AutomaticBackupPreferencesTransformer");
    controller().bindPopUpIndex(&popUp, kBackupPath, options);

    struct Case {
        QVariant stored;
        int shown;
    };
    const Case cases[] = {
        {QVariant(2880.0), 2},
        {QVariant(10080), 7},
        {QVariant(0), 0},
        {QVariant(QStringLiteral("weekly")), -1},
        {QVariant(QVariantList{1, 2}), -1},
        {QVariant(999.0), -1},
    };
    for (const Case& c : cases) {
        settings().setObject(c.stored, KRDefaultKeys::KRAutomaticBackup);
        EXPECT_EQ(popUp.currentIndex(), c.shown) << c.stored.toString().toStdString();
        EXPECT_EQ(onDisk(KRDefaultKeys::KRAutomaticBackup), c.stored) << "showing must not write";
    }

    resetCounts();
    popUp.setCurrentIndex(3);
    emit popUp.activated(3);
    EXPECT_EQ(onDisk(KRDefaultKeys::KRAutomaticBackup), QVariant(4320.0));
    EXPECT_EQ(relayed.size(), 1);
}

TEST_F(BindingController, RevertPutsBackTheRegistryDefaultsAndTellsTheMainApplication)
{
    const QVariantMap defaults = controller().initialValues();
    ASSERT_TRUE(defaults.contains(KRDefaultKeys::KRDShowMenuStatusItem));
    ASSERT_TRUE(defaults.contains(KRDefaultKeys::KRAutomaticBackup));
    touched << KRDefaultKeys::KRDShowMenuStatusItem << KRDefaultKeys::KRAutomaticBackup;
    settings().setBool(!defaults.value(KRDefaultKeys::KRDShowMenuStatusItem).toBool(), KRDefaultKeys::KRDShowMenuStatusItem);
    settings().setObject(QStringLiteral("not a number"), KRDefaultKeys::KRAutomaticBackup);
    QCheckBox box;
    controller().bindCheckBox(&box, kMenuItemPath);
    resetCounts();

    controller().revertToInitialValues();

    for (const QString& key : {KRDefaultKeys::KRDShowMenuStatusItem, KRDefaultKeys::KRAutomaticBackup}) {
        EXPECT_EQ(settings().objectForKey(key), defaults.value(key)) << key.toStdString();
        EXPECT_FALSE(onDisk(key).isValid()) << key.toStdString();
        EXPECT_TRUE(relayed.contains(key)) << key.toStdString();
    }
    EXPECT_EQ(box.isChecked(), defaults.value(KRDefaultKeys::KRDShowMenuStatusItem).toBool());
}

TEST_F(BindingController, TextFieldsWriteWhenEditingEnds)
{
    touched << KRDefaultKeys::KROwnerName;
    QLineEdit field;
    controller().bindText(&field, QStringLiteral("values.") + KRDefaultKeys::KROwnerName);
    field.setFocus();
    resetCounts();
    QTest::keyClicks(&field, QStringLiteral("Ada"));
    EXPECT_TRUE(relayed.isEmpty());
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(onDisk(KRDefaultKeys::KROwnerName), QVariant(QStringLiteral("Ada")));
    EXPECT_EQ(relayed.size(), 1);
}
