/*
 * Looks up UI texts in JSON tables that are loaded on first use and cached. localizedString
 * settles the language, has loadTable merge the files of that language, its base language and
 * English, and falls back to the key. One mutex guards root, language and cache; setTableRoot and
 * setLanguage empty the cache, so the next lookup loads afresh.
 */
#include "platform/strings/LocalizedStrings.h"
#include "platform/StaticInit.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QtDebug>

#include <mutex>

// The built-in tables live in this static library's resources (registered outside any namespace).
static void initStringResources() { Q_INIT_RESOURCE(strings); }

namespace platform::strings {

namespace {
struct Tables {
    std::mutex mutex;
    QString root = QStringLiteral(":/strings");
    QString language;
    QHash<QString, QHash<QString, QString>> loaded; // table -> key -> text
};

Tables& tables()
{
    static Tables t;
    return t;
}

// For "de_AT" the files are read in the order de_AT, de, en. A missing file is skipped silently,
// so the result can be empty.
QHash<QString, QString> loadTable(const QString& root, const QString& language, const QString& table)
{
    // Runs once, before the first ":/" path is opened; resources in a static library may otherwise
    // stay unregistered.
    static const bool resourcesReady = (initStringResources(), true);
    Q_UNUSED(resourcesReady);
    QHash<QString, QString> out;
    // Try "de_AT" then "de".
    QStringList langs{language};
    if (language.contains(QLatin1Char('_')))
        langs << language.section(QLatin1Char('_'), 0, 0);
    // English is the base table: keys that are not English text are written out there.
    if (!langs.contains(QStringLiteral("en")))
        langs << QStringLiteral("en");
    for (const QString& lang : langs) {
        QFile f(root + QLatin1Char('/') + lang + QLatin1Char('/') + table + QStringLiteral(".json"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
        if (!doc.isObject()) {
            qWarning() << "strings table" << f.fileName() << "unreadable:" << err.errorString();
            continue;
        }
        const QJsonObject obj = doc.object();
        // The more specific table wins; the others fill in what it lacks.
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!out.contains(it.key()))
                out.insert(it.key(), it.value().toString());
    }
    return out;
}
} // namespace

QString localizedString(const QString& key, const QString& table)
{
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    if (t.language.isEmpty()) {
        const QStringList ui = QLocale::system().uiLanguages();
        // "de-AT" becomes "de_AT", the form that loadTable splits into language and region.
        t.language = ui.isEmpty() ? QStringLiteral("en") : QString(ui.first()).replace(QLatin1Char('-'), QLatin1Char('_'));
    }
    auto it = t.loaded.find(table);
    // An empty table is cached too, so missing files aren't tried again at each lookup.
    if (it == t.loaded.end())
        it = t.loaded.insert(table, loadTable(t.root, t.language, table));
    const QString text = it->value(key);
    return text.isEmpty() ? key : text;
}

void setTableRoot(const QString& root)
{
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    t.root = root;
    t.loaded.clear();
}

// An empty language makes the next lookup ask the system again. A region must follow an
// underscore, since loadTable finds the base language by it.
void setLanguage(const QString& language)
{
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    t.language = language;
    t.loaded.clear();
}

} // namespace platform::strings

namespace platform::strings {
const QString kCommonTable KR_CONSTANT_LEVEL(0) = QStringLiteral("CorvaneCommon");
} // namespace platform::strings
