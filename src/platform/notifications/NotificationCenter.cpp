/*
 * Keeps observers in one list in the order they were added and delivers each notification in that
 * order. A post copies the matching handlers under the mutex and calls them after releasing it.
 * The handler and its alive flag are shared pointers, so the copy stays usable after the entry is
 * erased and still shows the removal.
 */
#include "platform/notifications/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* object, Handler handler)
{
    return addObserver(nullptr, name, object, std::move(handler));
}

NotificationCenter::Token NotificationCenter::addObserver(const void* owner, const QString& name,
                                                          const void* object, Handler handler)
{
    std::lock_guard lock(m_mutex);
    // Tokens count up from 1, so the 0 that an empty ObserverToken holds belongs to no observer.
    const Token t = m_next++;
    m_entries.push_back(Entry{t, owner, name, object, std::make_shared<Handler>(std::move(handler)),
                              std::make_shared<bool>(true)});
    return t;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.token == token; });
    // The flag is cleared before the entry goes, because a delivery under way reads it through its
    // own copy. An unknown token changes nothing.
    if (it != m_entries.end()) {
        *it->alive = false;
        m_entries.erase(it);
    }
}

void NotificationCenter::removeObserversOwnedBy(const void* owner)
{
    // Null is the owner of observers added without one; matching it would remove them all.
    if (!owner)
        return;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& e) {
        if (e.owner != owner)
            return false;
        *e.alive = false;
        return true;
    });
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& n)
{
    struct Target {
        std::shared_ptr<Handler> handler;
        std::shared_ptr<bool> alive;
    };
    // A snapshot: an observer added by a handler during this delivery is first called for the next
    // notification.
    std::vector<Target> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& e : m_entries) {
            if (!e.name.isEmpty() && e.name != n.name)
                continue;
            if (e.object && e.object != n.object)
                continue;
            targets.push_back({e.handler, e.alive});
        }
    }
    // Handlers run outside the lock, so they may post, add and remove observers.
    for (const Target& t : targets) {
        bool alive;
        {
            // Locked only for the reading: the mutex is not recursive, so holding it during the
            // call would block a handler that adds, removes or posts.
            std::lock_guard lock(m_mutex);
            alive = *t.alive;
        }
        if (alive)
            (*t.handler)(n);
    }
}

size_t NotificationCenter::observerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace platform
