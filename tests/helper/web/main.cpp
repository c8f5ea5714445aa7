// The web window tests, with the shell's shared state.
#include "helper/CorvaneState.h"
#include "support/WebEngineTestMain.h"

int main(int argc, char** argv)
{
    return kr::test::runWebEngineTests(argc, argv, [] { CorvaneState::defaultState(); });
}
