#pragma once
// A small detector of the data a summary leaves to the desktop: web links, e-mail addresses,
// phone numbers and flight numbers. It answers only whether a text holds one; it never acts.
#include <QString>

namespace DataDetector {

enum Kind : unsigned {
    Link = 1u << 0,
    PhoneNumber = 1u << 1,
    Transit = 1u << 2,
    All = Link | PhoneNumber | Transit,
};

// True when the text holds at least one match of the kinds asked for; false for an empty text.
bool containsData(const QString& text, unsigned kinds = All);

} // namespace DataDetector
