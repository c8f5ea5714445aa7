#pragma once
// The queue an engine puts the operations it makes itself on (the account pane's operations, a
// retried sync). Whoever registers the engine gives it (the wiring: the scheduler's one queue; a
// test: its own); an engine never looks a queue up. With none, those operations are refused.
//
// Thread rules: called from any thread.
#include <functional>
#include <memory>

class SyncOperation;

using SyncEngineQueue = std::function<void(const std::shared_ptr<SyncOperation>& operation)>;
