#include "support/StoreWidgetTestMain.h"

int main(int argc, char** argv)
{
    kr::test::runStoreWidgetTestProgram(argc, argv);
}
