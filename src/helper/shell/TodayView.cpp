/*
 * Builds the popup's small today view and records quick entries. The constructor leaves the date
 * label empty, so reset must run for a date to appear, and again for a new day to show. The
 * handled count and last text are shared by all QuickEntryViewController objects and can be read
 * from any thread.
 */
#include "helper/shell/TodayView.h"

#include "common/logging/KRLog.h"
#include "platform/time/Clock.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

KRMenuItemTodayViewController::KRMenuItemTodayViewController(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_date = new QLabel(this);
    m_date->setObjectName(QStringLiteral("todayDate"));
    m_entry = new QLineEdit(this);
    m_entry->setObjectName(QStringLiteral("quickEntryField"));
    m_entry->setPlaceholderText(tr("New event or task"));
    layout->addWidget(m_date);
    layout->addWidget(m_entry);
    layout->addStretch(1);
}

void KRMenuItemTodayViewController::reset()
{
    m_entry->clear();
    m_date->setText(QLocale().toString(platform::currentLocalDate(), QLocale::LongFormat));
    QPointer<QLineEdit> entry = m_entry;
    // The field is the timer's context, so the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, m_entry, [entry] {
        if (entry)
            entry->setFocus(Qt::OtherFocusReason);
    });
}

namespace {
std::atomic<int> g_handled{0};
std::mutex g_textMutex;
QString g_lastText; // guarded by g_textMutex
} // namespace

void QuickEntryViewController::handleEvent(const QString& text)
{
    m_text = text;
    g_handled.fetch_add(1);
    {
        std::lock_guard lock(g_textMutex);
        g_lastText = text;
    }
    KR_LOG_INFO(QStringLiteral("Quick entry opened for %1").arg(text));
}

int QuickEntryViewController::handledCount() { return g_handled.load(); }

QString QuickEntryViewController::lastHandledText()
{
    std::lock_guard lock(g_textMutex);
    return g_lastText;
}
