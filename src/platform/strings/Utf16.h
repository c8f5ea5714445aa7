#pragma once
// Well-formed UTF-16: every high surrogate followed by a low one, no low one alone.
#include <QString>

namespace platform::strings {

// The index of the first half of a surrogate pair that stands alone; -1 when there is none.
inline qsizetype firstUnpairedSurrogate(const QString& s)
{
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(s[i + 1].unicode()))
                return i;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return i;
        }
    }
    return -1;
}

} // namespace platform::strings
