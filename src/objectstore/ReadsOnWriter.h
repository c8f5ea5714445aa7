#pragma once
// For the scope of one of these, the context's reads (fetches, faults, prefetches) run on its
// store's writer connection instead of a pooled reader, unless the writer is inside a transaction.
// The writer maps the file and keeps its page cache across its own commits, while a reader's
// cache is dropped by every commit of another connection and refilled with a read call a page:
// for a caller that saves and then reads much of what it wrote (a sync page and its list's
// renumbering). Each read holds the writer's lock, so saves of other threads wait for it.
//
// Threads: made and ended on the context's thread; scopes nest.
namespace objectstore {

class ManagedObjectContext;

class ReadsOnWriter {
public:
    explicit ReadsOnWriter(const ManagedObjectContext& context);
    ~ReadsOnWriter();
    ReadsOnWriter(const ReadsOnWriter&) = delete;
    ReadsOnWriter& operator=(const ReadsOnWriter&) = delete;

private:
    const void* m_previous;
};

} // namespace objectstore
