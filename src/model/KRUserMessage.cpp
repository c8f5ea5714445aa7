/*
 * Creates the stored messages and declares their entity. The overload that takes a store inserts
 * and fills the object and leaves saving to its caller. The other one picks the default store and
 * calls the first directly on the main thread, or inside a blocking store block that it then
 * saves. The key strings used for setting must match those in defineEntities.
 */
#include "model/KRUserMessage.h"

#include "model/KRModelStore.h"

#include "platform/dispatch/Dispatch.h"

#include <QtDebug>

using namespace objectstore;

std::shared_ptr<KRUserMessage> KRUserMessage::logMessageWithKey1(const QString& key1, const QString& key2, const QString& title,
                                                                 const QString& text, qint64 code, unsigned type, KRModelStore* store)
{
    // A missing store or a failed insert gives null, which callers have to check.
    if (!store)
        return nullptr;
    auto message = store->insertNewObjectOfType<KRUserMessage>();
    if (!message)
        return nullptr;
    message->setValue(key1, QStringLiteral("key1"));
    message->setValue(key2, QStringLiteral("key2"));
    message->setDate(platform::currentTime(), QStringLiteral("createdDate"));
    message->setValue(title, QStringLiteral("title"));
    message->setValue(text, QStringLiteral("text"));
    message->setTypeIndicatorValue(type);
    message->setValue(code, QStringLiteral("code"));
    return message;
}

void KRUserMessage::logMessageWithKey1(const QString& key1, const QString& key2, const QString& title, const QString& text,
                                       qint64 code, unsigned type)
{
    KRModelStore* store = KRModelStore::defaultCalendarStore();
    if (!store) {
        qWarning() << "KRUserMessage: no default store; message dropped:" << key1 << title;
        return;
    }
    // Nothing is saved on this path; that is left to a later save of the store.
    if (platform::dispatch::isMainThread()) {
        logMessageWithKey1(key1, key2, title, text, code, type, store);
        return;
    }
    // The block may capture the arguments by reference because the call waits until it has run.
    store->performBlockAndWait([&](KRModelStore* blockStore) {
        if (!logMessageWithKey1(key1, key2, title, text, code, type, blockStore))
            return;
        const Error error = blockStore->saveChangesWaitingUntilMergeComplete();
        // A failed save is only logged, since this overload returns nothing to its caller.
        if (error.isError())
            qCritical().noquote() << QStringLiteral("Saving a user message failed: %1").arg(error.description());
    });
}

void KRUserMessage::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRUserMessage"))
        .factory<KRUserMessage>()
        .attribute(QStringLiteral("createdDate"), AttributeType::Date)
        .attribute(QStringLiteral("key1"), AttributeType::String, krmodel::indexedAttribute())
        .attribute(QStringLiteral("key2"), AttributeType::String)
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("text"), AttributeType::String)
        .attribute(QStringLiteral("code"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("typeIndicator"), AttributeType::Integer64);
}
