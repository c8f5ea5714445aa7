#pragma once
// The calendar store's locks, in the one order a thread may take them (lowest rank first):
//
//   StoreFile::closeMutex ("creationMutex")   the close/reopen gate (stores and opens wait while the file is closed)
//   StoreFile::fileMutex     coordinator and path
//   StoreOpener::openMutex   the open policy: busy retries, handlers, files set aside
//   SaveGate::mutex          the one running save
//   BlockRunner::pendingMutex  background blocks queued or running
//   BlockRunner::hopMutex    work a background thread hands to the main thread
//
// A thread may take a lock only while it holds none later in this list; debug builds abort on
// any other order (OrderedMutex). Today none is held while another is taken, and no hook, hop,
// block, handler or SQLite call runs under one: keep it so, and give a new lock its place here.
// Parts without a lock: StoreBackups (an atomic taken without waiting), StoreRepair and
// OccurrenceCache (the calling store's thread), SystemCalendarWrites (its store's thread).
enum StoreLockRank {
    StoreCloseRank = 0,
    StoreFileRank = 1,
    StoreOpenRank = 2,
    SaveGateRank = 3,
    PendingBlocksRank = 4,
    MainHopRank = 5,
};
