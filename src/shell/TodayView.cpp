#include "shell/TodayView.h"

#include "platform/time/Clock.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>


KRLeastTodayView::KRLeastTodayView(QWidget* parent) : KRTodayPopoverContent(parent)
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

void KRLeastTodayView::reset()
{
    m_entry->clear();
    // Worked out on each reset, so a view kept past midnight shows the new day.
    m_date->setText(QLocale().toString(platform::currentLocalDate(), QLocale::LongFormat));
    QPointer<QLineEdit> entry = m_entry;
    // A zero timer fires from the event loop, so focus is set after the current event handling
    // ends.
    QTimer::singleShot(0, m_entry, [entry] {
        if (entry)
            entry->setFocus(Qt::OtherFocusReason);
    });
}
