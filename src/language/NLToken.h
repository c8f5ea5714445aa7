#pragma once
// One token of a sentence: the whole working text, the token's UTF-16 range of it, the grammar's
// token number and, for dates and lengths, a value.
//
// Tokens are shared by the token list and the grammar's semantic values; a parse owns them and
// runs on one thread.
#include "platform/time/TimeValue.h"

#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

// A length as calendar fields; a field that was not given is empty.
struct NLDateComponents {
    std::optional<int> second, minute, hour, day, weekOfMonth, month, year;

    // Adds each field that is set, with a Gregorian calendar in the display zone.
    platform::TimeValue addedTo(platform::TimeValue t) const;
    QString description() const;
    bool operator==(const NLDateComponents&) const = default;
};
Q_DECLARE_METATYPE(NLDateComponents)

// A detected date and whether a time of day was written with it (a day alone reads as 12:00).
struct NLDateValue {
    platform::TimeValue time = 0;
    bool hasTime = false;
};

class NLToken {
public:
    using Ptr = std::shared_ptr<NLToken>;
    using Value = std::variant<std::monostate, NLDateValue, NLDateComponents>;

    NLToken(QString string, qsizetype start, qsizetype length, int type, Value value = {});
    static Ptr tokenWithString(const QString& string, qsizetype start, qsizetype length, int type, Value value = {});

    const QString& string() const { return m_string; }
    qsizetype start() const { return m_start; }
    qsizetype length() const { return m_length; }
    qsizetype end() const { return m_start + m_length; }
    void setRange(qsizetype start, qsizetype length);
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    const Value& value() const { return m_value; }
    void setValue(Value value) { m_value = std::move(value); }

    // The token's own part of the text.
    QString text() const { return m_string.mid(m_start, m_length); }
    // Stretches this token to end where the other ends; its start stays.
    NLToken& append(const NLToken& other);
    // A date value that carries a time of day the sentence wrote.
    bool hasTime() const;
    std::optional<platform::TimeValue> date() const;
    std::optional<NLDateComponents> components() const;
    QString description() const;

private:
    QString m_string;
    qsizetype m_start = 0;
    qsizetype m_length = 0;
    int m_type = 0;
    Value m_value;
};

using NLTokenList = std::vector<NLToken::Ptr>;
