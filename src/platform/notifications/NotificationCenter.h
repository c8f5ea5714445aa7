#pragma once
// Named notifications with a sender and a user-info map, delivered synchronously on the posting
// thread to every observer of that name (and of that sender, when the observer names one).
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct Notification {
    QString name;
    const void* object = nullptr; // the sender's identity; never dereferenced here
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    // name empty: every name; object null: every sender.
    Token addObserver(const QString& name, const void* object, Handler handler);
    // Safe during delivery: a removed observer gets no further notifications, not even the one
    // being delivered when it has not been reached yet.
    void removeObserver(Token token);
    // Removes every observer registered with this owner tag (see addObserver overload).
    void removeObserversOwnedBy(const void* owner);
    Token addObserver(const void* owner, const QString& name, const void* object, Handler handler);

    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});
    void post(const Notification& n);

    size_t observerCount() const;

private:
    struct Entry {
        Token token;
        const void* owner;
        QString name;
        const void* object;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<bool> alive;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_next = 1;
};

// Keeps an observation for its own lifetime.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(NotificationCenter& c, NotificationCenter::Token t) : m_center(&c), m_token(t) {}
    ObserverToken(ObserverToken&& o) noexcept { *this = std::move(o); }
    ObserverToken& operator=(ObserverToken&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_center = o.m_center;
            m_token = o.m_token;
            o.m_center = nullptr;
        }
        return *this;
    }
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { reset(); }
    void reset()
    {
        if (m_center)
            m_center->removeObserver(m_token);
        m_center = nullptr;
    }
    bool isActive() const { return m_center != nullptr; }

private:
    NotificationCenter* m_center = nullptr;
    NotificationCenter::Token m_token = 0;
};

} // namespace platform
