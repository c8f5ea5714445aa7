#pragma once
// A step the context's next save runs inside its own transaction, after its writes and before its
// commit: the step reads rows as the save leaves them (fetchRows runs on the writer, seeing the
// save's uncommitted rows) and writes rows without objects (updateRows, insertRows,
// replaceJoinRows, deleteRows join the save's transaction). The save and the step's rows land
// together or not at all: a step that returns false, or a row write of it that fails, fails the
// save (nothing written, the context keeps its changes). For a save followed by row writes that
// depend on it (a sync page and its list's renumbering): the pages both touch are written once,
// and no commit holds the one without the other.
//
// The step makes and changes no objects (the save is settling them; an object made for a row the
// save inserts would be registered twice) and begins no RowWriteBatch: one made without begin()
// joins the save's transaction (its reserved keys and rows land with the save, its end leaves the
// transaction alone). Observers hear the save's notice, then one for the step's rows; objects of
// rows the step updated are read again on next use.
//
// Threads: the context's. One step at a time per context. The step runs once, at the first save
// within the scope that has changes to write; ran() tells whether it did.
#include "objectstore/Error.h"

#include <functional>

namespace objectstore {

class ManagedObjectContext;

class SaveStep {
public:
    SaveStep(ManagedObjectContext& context, std::function<bool(Error*)> step);
    ~SaveStep();
    SaveStep(const SaveStep&) = delete;
    SaveStep& operator=(const SaveStep&) = delete;

    // Whether a save ran the step (the save may still have failed after it).
    bool ran() const { return m_ran; }

private:
    ManagedObjectContext& m_context;
    bool m_ran = false;
};

} // namespace objectstore
