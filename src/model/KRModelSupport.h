#pragma once
// The few services of the common utilities that the entities read, in the forms the entities
// use: settings of the shared suite, the log-area word, colour forms (QColor), the documents folder
// (with an override for tests and tools), HTML detection and localised texts.
#include <QColor>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace krmodel {

// Settings of the shared group suite.
QVariant settingValue(const QString& key);
void setSettingValue(const QString& key, const QVariant& value);
bool boolSetting(const QString& key);
QString stringSetting(const QString& key);

// The log-area word (KRLogging): 2 sync, 4 alarms, 8 debug only, 16 recurrence, 32 system calendars.
int loggingAreas();
inline bool logArea(int bit) { return (loggingAreas() & bit) != 0; }
enum LogArea { LogSync = 2, LogAlarms = 4, LogDebug = 8 };

// Colour forms.
QString stringFromColor(const QColor& c);              // "{r, g, b, a}" with three decimals
QColor colorWithString(const QString& text);           // brace form; transparent when malformed
QColor colorWithArray(const QVariantList& components); // four numbers; invalid otherwise
QVariantList arrayFromColor(const QColor& c);          // four doubles; empty for an invalid colour

// The per-application documents folder, where attachment files live.
QString corvaneDocumentsDirectory();
// Tests and tools point it elsewhere; an empty path restores the default.
void setDocumentsDirectoryOverride(const QString& path);

bool hasHTML(const QString& text);

QString localized(const QString& key);

} // namespace krmodel

namespace krmodel {
// The system-item extra-data cache (values of system calendars and events that the system cannot
// hold), keyed by the system item's identifier.
QVariant eventKitExtraData(const QString& identifier);
void setEventKitExtraData(const QString& identifier, const QVariant& value);
} // namespace krmodel
