#pragma once
// Sets an environment variable for as long as a service runs and puts the previous value (or its
// absence) back afterwards.
#include <QByteArray>

namespace kr::test {

class EnvironmentOverride {
public:
    explicit EnvironmentOverride(const char* name) : m_name(name) {}
    ~EnvironmentOverride() { restore(); }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

    void set(const QByteArray& value)
    {
        if (!m_active) {
            m_hadValue = qEnvironmentVariableIsSet(m_name);
            m_previous = qgetenv(m_name);
            m_active = true;
        }
        qputenv(m_name, value);
    }

    void restore()
    {
        if (!m_active)
            return;
        if (m_hadValue)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
        m_active = false;
    }

private:
    const char* m_name;
    QByteArray m_previous;
    bool m_hadValue = false;
    bool m_active = false;
};

} // namespace kr::test
