#pragma once
// Readable QString values in GoogleTest's failure messages. One definition for every test folder:
// folders share programs, and two inline definitions of it would be one.
#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
