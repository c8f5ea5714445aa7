#pragma once
// The one order in which a thread may take the process's ranked locks (lowest rank first). A
// thread takes a lock only while it holds none later in this list; debug builds abort on any
// other order (OrderedMutex.h). Give a new OrderedMutex its place here.
//
// The calendar store (src/store), per opened store file (StoreRuntime) unless said otherwise:
//   StoreFile::closeMutex      the close/reopen gate (stores and opens wait while the file is closed)
//   StoreFile::fileMutex       coordinator and path
//   StoreOpener::openMutex     the open policy: busy retries, handlers, files set aside
//   SaveGate::saveMutex        the one running save
//   BlockRunner::pendingMutex  background blocks queued or running
//   BlockRunner::hopMutex      work a background thread hands to the main thread
//   KRCalCalendarStore::storeMutex  one store's name, fetch tokens, queues and cached properties
// None of these is held while another is taken, and no hook, hop, block, handler or SQLite call
// runs under one: keep it so.
//
// The object store (src/objectstore), per coordinator:
//   writerMutex       the one writer connection (recursive: a save fetches on it); held across a
//                     save's transaction, its hooks and its did-save observers' calls
//   stateMutex        path, schema, options, metadata
//   poolMutex         the idle reader connections
//   checkpointMutex   the checkpoint thread's requests (taken from the writer's commit hook)
//   observerMutex     the did-save observers
//
// Values of a CorvaneID and the system source it asks (src/store), taken inside saves and fetches:
//   CorvaneID::cacheMutex      one ID's string value
//   systemSourceMutex          the installed system source provider (called outside it)
//
// The system calendar agent's link (src/platform/eventstore), one per process:
//   AgentLink::sharedLinkMutex  the one link of the program (held while it is found or made)
//   AgentLink::linkMutex        the agent, its stores and the calls waiting for an answer
//   AgentLink::writeMutex       whole frames on the socket
//   EventStore::heldListsMutex  a store's last calendar lists (copied in or out, nothing called)
//
// Leaves of the store, held only while a value is copied or set:
//   servicesMutex       the installed StoreServices table
//   viewBuilderMutex    the view-object builder of the view fetches
//   viewFetchMutex      one view fetch operation's results
//   systemEventsMutex   system events an occurrence expansion waits for
//   runtimesMutex       the runtimes of store files other than the shared one (StoreRuntime)
//
// The calendar agent's own process (src/calendaragent); its locks never meet the helper's:
//   AgentServer::storesMutex        the stores by handle (a store dropped here takes its own locks)
//   AgentServer::orderMutex         each store's calls waiting or running (posts to the workers)
//   AgentServer::workMutex          the work queue and the workers
//   AgentServer::sendMutex          whole frames on the socket
//   DataServerStore::pendingMutex   the writes waiting for commit()
//   keptSeriesMutex                 the kept series' files, held while the server puts one back
//   DataServerStore::clientMutex    the open calendar clients
//   DataServerStore::userMutex      the user's addresses
//   DataServerStore::listMutex      the kept calendar lists and their stamp
//   deadlineMutex                   the deadlines of the data-server calls waiting now
//
// Parts without a lock: StoreBackups (an atomic taken without waiting), StoreRepair and
// OccurrenceCache (the calling store's thread), SystemCalendarWrites (its store's thread).
enum LockRank {
    StoreCloseRank = 0,
    StoreFileRank = 1,
    StoreOpenRank = 2,
    SaveGateRank = 3,
    PendingBlocksRank = 4,
    MainHopRank = 5,
    StoreStateRank = 6,
    EngineWriterRank = 7,
    EngineStateRank = 8,
    EnginePoolRank = 9,
    EngineCheckpointRank = 10,
    EngineObserverRank = 11,
    IDCacheRank = 12,
    IDSourceRank = 13,
    AgentSharedRank = 14,
    AgentLinkRank = 15,
    AgentWriteRank = 16,
    HeldListsRank = 17,
    StoreServicesRank = 18,
    ViewBuilderRank = 19,
    ViewFetchRank = 20,
    SystemEventsRank = 21,
    StoreRuntimesRank = 22,
    AgentStoresRank = 23,
    AgentOrderRank = 24,
    AgentWorkRank = 25,
    AgentSendRank = 26,
    DataServerPendingRank = 27,
    KeptSeriesRank = 28,
    DataServerClientRank = 29,
    DataServerUserRank = 30,
    DataServerListRank = 31,
    DeadlineRank = 32,
};
