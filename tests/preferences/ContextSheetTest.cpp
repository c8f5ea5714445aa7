/*
 * Drives the context editor sheet through two sessions on one stored context with three places.
 * The first session starts with the alarm off, switches it on and saves, which must write the
 * default radius to all three places. The second opens a new controller on the same context, so
 * its switch state comes from what was saved, and turns the alarm off again.
 */
#include "PreferencesFixture.h"

#include "preferences/KRDEditContextController.h"

#include "model/KRContext.h"
#include "model/KRLocation.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>

class ContextSheet : public prefstest::SettingsFixture {};

TEST_F(ContextSheet, TheAlarmSwitchGivesEveryPlaceTheDefaultRadiusAndPlacesWithoutPositionStayOffTheMap)
{
    // TearDown writes an empty value to each key listed here, so the 250 does not outlast this
    // test.
    touched << KRDefaultKeys::KRLocationRadiusDefault;
    settings().setObject(250.0, KRDefaultKeys::KRLocationRadiusDefault);
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto context = store->insertNewObjectOfType<KRContext>();
    context->setTitle(QStringLiteral("@office"));
    objectstore::ObjectList places;
    // Equator and Meridian each have just one zero coordinate: either zero alone must keep a place
    // off the map, leaving Desk as the single pin.
    const std::pair<const char*, KRCoordinate> positions[] = {
        {"Desk", {48.85, 2.35}}, {"Equator", {0.0, 10.0}}, {"Meridian", {10.0, 0.0}}};
    for (const auto& [title, at] : positions) {
        auto place = store->insertNewObjectOfType<KRLocation>();
        place->setTitle(QString::fromLatin1(title));
        place->setLocationCoordinates(at);
        // With -1 on all three places, the context must report its alarm as inactive.
        place->setLocationNotificationRadius(-1.0);
        places.push_back(place);
    }
    context->setObjects(places, QStringLiteral("locations"));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_FALSE(context->locationAlarmIsActive());

    KRDEditContextController sheet;
    sheet.setupEditorForContext(context);
    sheet.windowDidLoad();
    EXPECT_EQ(sheet.titleField()->text(), QStringLiteral("@office"));
    ASSERT_EQ(sheet.mapView()->annotations().size(), 1u);
    EXPECT_EQ(sheet.mapView()->annotations()[0]->title(), QStringLiteral("Desk"));
    EXPECT_EQ(sheet.mapView()->annotations()[0]->coordinate(), (KRMapCoordinate{48.85, 2.35}));
    EXPECT_TRUE(sheet.mapView()->rect().contains(sheet.mapView()->pointForCoordinate({48.85, 2.35}).toPoint())) << "the map shows its pin";
    // Looks the effect up anew on each call; the unchecked cast needs the map's effect to be an
    // opacity effect.
    auto opacity = [&] { return static_cast<QGraphicsOpacityEffect*>(sheet.mapView()->graphicsEffect())->opacity(); };
    EXPECT_DOUBLE_EQ(opacity(), 0.5);

    sheet.locationAlarmsSwitch()->setChecked(true);
    EXPECT_DOUBLE_EQ(opacity(), 1.0);
    sheet.save();
    EXPECT_EQ(sheet.result(), 1);
    for (const auto& place : context->locations())
        EXPECT_DOUBLE_EQ(place->locationNotificationRadius(), 250.0) << place->title().toStdString();

    KRDEditContextController off;
    off.setupEditorForContext(context);
    off.windowDidLoad();
    EXPECT_TRUE(off.locationAlarmsSwitch()->isChecked());
    off.locationAlarmsSwitch()->setChecked(false);
    off.save();
    EXPECT_FALSE(context->locationAlarmIsActive());
}
