/*
 * Turns the written priority of a task, such as "A1", into a letter and a number and back again.
 * Stored bytes are read through reverseTransformedValue into the text constructor, and written
 * through transformedValue, priorityString and descriptionWithPriority. A letter that is absent is
 * kept distinct from one that is present but empty.
 */
#include "model/KRCalFCPriority.h"

#include <QtDebug>

KRCalFCPriority::KRCalFCPriority(const QString& text)
{
    // Parsed text leaves the letter present even when none is found, so priorityString does not
    // warn about it.
    m_abc = QString();
    int letterAt = -1;
    int digitAt = -1;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (letterAt < 0 && (c.isLetter() || (c.isHighSurrogate() && i + 1 < text.size() && QChar::isLetter(QChar::surrogateToUcs4(c, text.at(i + 1))))))
            letterAt = i;
        if (digitAt < 0 && c.isDigit() && c.digitValue() >= 0 && c.unicode() < 128)
            digitAt = i;
    }
    // A letter outside the basic plane takes two code units: no usable letter.
    if (letterAt < 0 || text.at(letterAt).isHighSurrogate())
        return;
    m_abc = text.mid(letterAt, 1);
    if (digitAt < 0)
        return;
    // The digits may stand before the letter: "12B3" gives B and 12. The value is at most
    // 2147483647 before each step, so the multiplication fits in 64 bits; "A99999999999" ends as
    // 2147483647.
    qint64 value = 0;
    for (int i = digitAt; i < text.size() && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9'; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > 2147483647) {
            value = 2147483647;
            break;
        }
    }
    m_number = value;
}

QString KRCalFCPriority::descriptionWithPriority() const
{
    if (m_number == -1)
        return letter();
    return QStringLiteral("%1%2").arg(letter()).arg(m_number);
}

QString KRCalFCPriority::priorityString() const
{
    if (!m_abc && m_number != -1) {
        qWarning("Warning: attempt to retrieve priorityString of KRCalFCPriority when there is a defined numeric component and no alpha component.  Return empty string.");
        return QString();
    }
    return descriptionWithPriority();
}

QVariant KRCalFCPriorityTransformer::transformedValue(const std::optional<KRCalFCPriority>& value)
{
    if (!value)
        return {};
    return QByteArray(value->priorityString().toLatin1());
}

std::optional<KRCalFCPriority> KRCalFCPriorityTransformer::reverseTransformedValue(const QVariant& data)
{
    if (!data.isValid() || data.isNull() || data.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray bytes = data.toByteArray();
    for (char c : bytes)
        if (static_cast<unsigned char>(c) > 127) {
            // Not ASCII text: a value without letter.
            KRCalFCPriority p;
            // The letter stays absent, so priorityString answers this value with its warning and
            // an empty string.
            p.setNumericComponent(0);
            return p;
        }
    return KRCalFCPriority(QString::fromLatin1(bytes));
}
