/*
 * Hands the command line to the shared store widget test runner.
 */
#include "support/StoreWidgetTestMain.h"

int main(int argc, char** argv)
{
    return kr::test::runStoreWidgetTestProgram(argc, argv);
}
