/*
 * Names the account kinds the fixture registers recording engines for and removes again, and the
 * bus connection that notification tests open and TearDown drops.
 */
#include "SchedulerFixture.h"
#include "platform/StaticInit.h"

const QString SchedulerFixture::kEngineKinds[4] KR_CONSTANT_LEVEL(0) = {QStringLiteral("KRSyncAccountGoogleCalendar"), QStringLiteral("KRSyncAccountGoogleTask"),
                                                                        QStringLiteral("KRSyncAccountCloud"), QStringLiteral("KRSyncAccountToodledo")};
const QString SchedulerFixture::kNotificationConnection KR_CONSTANT_LEVEL(0) = QStringLiteral("scheduler-notifications");
