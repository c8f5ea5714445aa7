#pragma once
// Splits a URL's query into its name=value pieces, in order and still percent-encoded.
#include <QString>
#include <QStringList>

class URLParser {
public:
    explicit URLParser(const QString& urlString);

    const QStringList& variables() const { return m_variables; }
    // The encoded value of the first piece "name=value"; names compare case-sensitively. A piece
    // with an empty value never matches, so an empty value reads as a null string.
    QString valueForVariable(const QString& name) const;

    // UTF-8 percent-decoding; a plus sign stays a plus sign. A malformed escape gives a null string.
    static QString percentDecoded(const QString& text);

private:
    QStringList m_variables;
};
