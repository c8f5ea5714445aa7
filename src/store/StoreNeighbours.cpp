/*
 * Builds the one shared set on first use, even with several threads calling, with alerts logged as
 * errors.
 */
#include "store/StoreNeighbours.h"

#include "common/logging/KRLog.h"

StoreNeighbours& StoreNeighbours::get()
{
    static StoreNeighbours neighbours = [] {
        StoreNeighbours n;
        n.alertUser = [](const QString& title, const QString& text) { KR_LOG_ERROR(title + QStringLiteral(": ") + text); };
        return n;
    }();
    return neighbours;
}
