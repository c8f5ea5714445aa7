/*
 * While an object lives, readsOnWriter holds the context's store; destruction puts the earlier
 * value back.
 */
#include "objectstore/ReadsOnWriter.h"

#include "objectstore/ContextImpl.h"
#include "objectstore/StoreImpl.h"

namespace objectstore {

ReadsOnWriter::ReadsOnWriter(const ManagedObjectContext& context) : m_previous(PersistentStoreCoordinator::Impl::readsOnWriter)
{
    PersistentStoreCoordinator::Impl::readsOnWriter = context.impl()->store;
}

ReadsOnWriter::~ReadsOnWriter()
{
    // Restoring rather than clearing lets scopes nest, provided they end in reverse order.
    PersistentStoreCoordinator::Impl::readsOnWriter = static_cast<const PersistentStoreCoordinator::Impl*>(m_previous);
}

} // namespace objectstore
