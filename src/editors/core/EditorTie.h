#pragma once
// A two-way tie between a property of one object and a property of another, each side heard
// through its notify signal. A value crosses only when it differs from the value on the other
// side, so setting a side to the value it already has (which some panes answer by re-deriving
// other values) never reaches the other side. At creation the second side takes the first's
// value, when it differs. A side whose object has no such property is not tied. Main thread.
#include <QByteArray>
#include <QObject>
#include <QPointer>

class EditorTie : public QObject {
    Q_OBJECT
public:
    EditorTie(QObject* first, const QByteArray& firstKey, QObject* second, const QByteArray& secondKey,
              QObject* parent = nullptr);
    bool isActive() const { return m_active; }

private slots:
    void firstChanged();
    void secondChanged();

private:
    void carry(QObject* from, const QByteArray& fromKey, QObject* to, const QByteArray& toKey);

    QPointer<QObject> m_first, m_second;
    QByteArray m_firstKey, m_secondKey;
    bool m_active = false;
    bool m_carrying = false;
};
