#pragma once
// Internal: derived columns of rows written without objects. A row writer notes each row whose
// relationship it changed; before its notice goes out, every noted relationship is counted as
// the file now holds it and the model's derived-column hook gives the column's value.
//
// Used on the writer's thread, inside its transaction.
#include "objectstore/Schema.h"
#include "objectstore/Sqlite.h"

#include <vector>

namespace objectstore {

class EntityDescription;
class ManagedObjectModel;
class ObjectID;
struct SaveNotification;

class DerivedRefresh {
public:
    // A row of `em` whose relationship `pm` changed; kept only when a column derives from it.
    // raiseVersion: a changed value raises the row's version, as the save does when a member of
    // an existing row's list is deleted (the owner is saved with its new count).
    void note(const schema::EntityMap* em, qint64 pk, const schema::PropMap& pm, bool raiseVersion = false)
    {
        if (pm.derived)
            m_rows.push_back({em, pk, &pm, raiseVersion});
    }
    // The same by ID and the relationship's name (the owners a writer names in its notice).
    void note(const schema::Schema& s, const ObjectID& id, const QString& key);
    bool empty() const { return m_rows.empty(); }
    // Whether a column of `entity` (or of an entity below it) derives from its relationship `key`:
    // writers ask once per batch, not per row.
    static bool derives(const schema::Schema& s, const EntityDescription& entity, const QString& key);

    // Writes the changed columns and names their rows in `n` as updated with the column. The
    // rows keep their versions unless noted with raiseVersion: the column follows the
    // relationship's change, which keeps a list owner's version (as a save's list-only change
    // does) or raised the to-one's row already.
    bool write(const schema::Schema& s, const ManagedObjectModel& model, sql::Connection& c, const QString& uuid, SaveNotification& n, Error* e);

private:
    struct Row {
        const schema::EntityMap* em;
        qint64 pk;
        const schema::PropMap* pm;
        bool raiseVersion;
    };
    std::vector<Row> m_rows;
};

} // namespace objectstore
