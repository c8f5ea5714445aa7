#pragma once
// The calendar store's locks, in the one order a thread may take them (lowest rank first):
//
//   StoreFile::closeMutex ("creationMutex")   the close/reopen gate (stores and opens wait while the file is closed)
//   StoreFile::fileMutex     coordinator, path and open policy
//   SaveGate::mutex          the one running save
//   BlockRunner::pendingMutex  background blocks queued or running
//   BlockRunner::hopMutex    work a background thread hands to the main thread
//
// A thread may take a lock only while it holds none later in this list; debug builds abort on
// any other order (OrderedMutex). Today none is held while another is taken, and no hook, hop,
// block or SQLite call runs under one: keep it so, and give a new lock its place here.
enum StoreLockRank {
    StoreCloseRank = 0,
    StoreFileRank = 1,
    SaveGateRank = 2,
    PendingBlocksRank = 3,
    MainHopRank = 4,
};
