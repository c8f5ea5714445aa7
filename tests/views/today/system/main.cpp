/*
 * Runs the store widget test program and, through the callback passed to it, installs the language
 * parsers and switches calendar weather off.
 */
#include "support/StoreWidgetTestMain.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "language/NLLanguageParsers.h"

int main(int argc, char** argv)
{
    return kr::test::runStoreWidgetTestProgram(argc, argv, [] {
        nllanguage::installLanguageParsers();
        KRDefaultKeys::sharedGroupDefaults().setObject(false, KRDefaultKeys::KRCalendarWeatherShowing);
    });
}
