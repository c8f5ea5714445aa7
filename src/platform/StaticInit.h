#pragma once
// Constants that a header declares and one .cpp of its library defines (keys, names, patterns).
// Their definitions carry a level: level 0 is built from literals, level n from constants of levels
// below n. Levels run before every other static object of the program (a lower init_priority runs
// first, and objects without one run after all of them), so static lists, maps and copies anywhere
// see the constants they are made from already built, whatever the link order.
#define KR_CONSTANT_LEVEL(n) __attribute__((init_priority(1000 + (n))))
