/*
 * Works out on demand what a group node of the task and note trees shows: its title, requests,
 * counts, children and image. Items and counts come from the group's requests, where a fixed one
 * wins over a block's. Counts and child nodes are kept after first use, with -1 standing for a
 * count not known yet. Code that replaces a request has to call resetCount before it asks for a
 * count again, because the setters leave the cached numbers alone; children stay as made until
 * reloadChildren or setChildren.
 */
#include "views/groups/KRGroup.h"

#include "common/helpers/SharedHelpers.h"
#include "store/KRCalCalendarStore.h"
#include "views/groups/KRGroupManager.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

KRGroup::KRGroup() : name(localized(QStringLiteral("Untitled Task"))) {}

KRGroup::~KRGroup()
{
    // The blocks may hold what the group holds; let them go first.
    m_fetchRequestBlock = nullptr;
    m_fetchRequestForCountBlock = nullptr;
}

QString KRGroup::localizedTitle() const
{
    if (parentTag != KRGroupTag::kNone || tag == KRGroupTag::kSmartGroup)
        return customTitle();
    return localized(customTitle());
}

KRFetchRequestPtr KRGroup::fetchRequest() const
{
    // A fixed request is returned as it is, without the filter predicate. A block is handed the
    // predicate, null when none is set.
    if (m_fetchRequest)
        return m_fetchRequest;
    if (m_fetchRequestBlock)
        return m_fetchRequestBlock(m_filterPredicate);
    return nullptr;
}

KRFetchRequestPtr KRGroup::fetchRequestForCount() const
{
    if (m_fetchRequestForCount)
        return m_fetchRequestForCount;
    if (m_fetchRequestForCountBlock)
        return m_fetchRequestForCountBlock(m_filterPredicate);
    return fetchRequest();
}

qint64 KRGroup::count()
{
    if (m_count != -1)
        return m_count;
    if (const KRFetchRequestPtr request = fetchRequestForCount())
        m_count = KRCalCalendarStore::defaultCalendarStore()->countOfObjectsForFetchRequest(request);
    return m_count;
}

qint64 KRGroup::filteredCount()
{
    if (m_filteredCount != -1)
        return m_filteredCount;
    if (!m_filterPredicate)
        return 0;
    const KRFetchRequestPtr request = fetchRequest();
    if (!request)
        return -1;
    const auto filtered = KRGroupManager::setupFilteredFetchRequestWithFetchRequest(request, m_filterPredicate);
    const qint64 n = KRCalCalendarStore::defaultCalendarStore()->countOfObjectsForFetchRequest(filtered);
    // An empty filtered group answers -1 and is counted again next time.
    m_filteredCount = n == 0 ? -1 : n;
    return m_filteredCount;
}

void KRGroup::resetCount()
{
    m_count = -1;
    m_filteredCount = -1;
}

void KRGroup::setFilterPredicate(const objectstore::PredicatePtr& p)
{
    if (p == m_filterPredicate)
        return;
    m_filterPredicate = p;
    resetCount();
}

std::vector<KRGroupNodePtr> KRGroup::children()
{
    if (!hasChildren())
        return {};
    if (!m_childrenMade)
        reloadChildren();
    return m_children;
}

void KRGroup::reloadChildren()
{
    if (!hasChildren())
        return;
    m_children = KRGroupManager::sharedManager().groupListFromSelector(groupListSelector);
    m_childrenMade = true;
}

size_t KRGroup::hash() const
{
    // Makes the same choice as isEqual: the ID when there is one, else the tag. groupClass is not
    // mixed in, so groups with one tag but different classes share a hash and isEqual tells them
    // apart.
    if (groupCorvaneID)
        return size_t(groupCorvaneID->hash());
    return qHash(QString::number(tag));
}

bool KRGroup::isEqual(const KRGroupNode& other) const
{
    const auto* group = dynamic_cast<const KRGroup*>(&other);
    if (!group)
        return false;
    if (groupCorvaneID)
        return group->groupCorvaneID && groupCorvaneID->isEqual(*group->groupCorvaneID);
    return tag == group->tag && groupClass == group->groupClass;
}

QImage KRGroup::imageNamed(const QString& name)
{
    // Resources linked in from a static library have to be registered before the first lookup; the
    // static does this once.
    static const bool resources = [] {
        Q_INIT_RESOURCE(groups);
        return true;
    }();
    Q_UNUSED(resources)
    if (name.isEmpty())
        return {};
    // The groups' own images are symbolic: drawn in the palette's text colour.
    if (const QString file = QStringLiteral(":/groups/icons/%1.png").arg(name); QFile::exists(file)) {
        QImage image = QImage(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        // SourceIn keeps the alpha of the icon and replaces its colour, so the shape stays and the
        // fill below gives the tint.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The painter counts in device-independent units: an image 32 pixels wide with a ratio of
        // 2 needs a rectangle 16 wide.
        p.fillRect(QRect(QPoint(0, 0), image.deviceIndependentSize().toSize()), QGuiApplication::palette().color(QPalette::WindowText));
        p.end();
        return image;
    }
    if (const QString file = QStringLiteral(":/widgets/icons/%1.png").arg(name); QFile::exists(file))
        return QImage(file);
    return {};
}

bool KRGroupHeader::isEqual(const KRGroupNode& other) const
{
    const auto* header = dynamic_cast<const KRGroupHeader*>(&other);
    return header && header->name == name;
}
