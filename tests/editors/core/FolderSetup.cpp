// The editor tests run with the fixed test font, animations that finish at once unless a test
// turns them on, a display zone with daylight-saving changes and the settings defaults registered.
#include "support/StoreTestProgram.h"

#include "common/widgets/Animation.h"

#include <QApplication>
#include <QFont>

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .beforeApplication = [](kr::test::TestProcess&) { qputenv("TZ", "Europe/Berlin"); },
    .setUp =
        [](kr::test::TestProcess&) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(12);
            QApplication::setFont(font);
            KRAnimations::setEnabled(false);
            kr::test::useBerlinDisplayZone();
            return QString();
        });
