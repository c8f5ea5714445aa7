#pragma once
// The letter-number priority of a task ("A1", "B", ...): a letter and a number (-1 = none),
// stored in the task as the ASCII bytes of its written form.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

class KRCalFCPriority {
public:
    KRCalFCPriority() = default;
    // The first letter of the text and the number read from its first digit on.
    explicit KRCalFCPriority(const QString& text);

    // Absent (nullopt) only for a value made with the plain constructor.
    const std::optional<QString>& abcComponent() const { return m_abc; }
    QString letter() const { return m_abc.value_or(QString()); }
    void setAbcComponent(const QString& letter) { m_abc = letter; }
    qint64 numericComponent() const { return m_number; }
    void setNumericComponent(qint64 n) { m_number = n; }

    // The written form; empty (with a warning) for a number without any letter.
    QString priorityString() const;
    QString descriptionWithPriority() const;
    bool operator==(const KRCalFCPriority&) const = default;

private:
    std::optional<QString> m_abc;
    qint64 m_number = -1;
};

// The stored form: ASCII bytes of the written form.
namespace KRCalFCPriorityTransformer {
inline bool allowsReverseTransformation() { return true; }
QVariant transformedValue(const std::optional<KRCalFCPriority>& value);
std::optional<KRCalFCPriority> reverseTransformedValue(const QVariant& data);
} // namespace KRCalFCPriorityTransformer
