#pragma once
// A small RTF writer: runs of text, each plain or bold, in one font of one size. Enough for the
// clipboard's rich-text form of an item. Characters outside ASCII are written as \uN escapes
// (with "?" for readers that can't take them), so the output is plain ASCII.
#include <QByteArray>
#include <QString>

#include <vector>

class RTFWriter {
public:
    explicit RTFWriter(int pointSize = 12) : m_pointSize(pointSize) {}
    RTFWriter& append(const QString& text, bool bold = false);
    QByteArray document() const;

private:
    struct Run {
        QString text;
        bool bold;
    };
    int m_pointSize;
    std::vector<Run> m_runs;
};
