/*
 * Runs the support dialog: text in the issue line unlocks Send, the check boxes give an attachment
 * mask, and sendSupport hands that mask to support::SupportHelper. The helper's completion builds
 * the mail address, opens it through the desktop, then signals and closes the window. BarProgress
 * links the helper to the window's bar and is shared with the completion, so it can outlast the
 * window.
 */
#include "services/support/KRDSendSupportWindowController.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The window's own progress bar as the support progress overlay; it outlives the window when a
// send is still running, and then shows nothing.
class BarProgress final : public support::Progress {
public:
    explicit BarProgress(QProgressBar* bar) : m_bar(bar) {}
    void reset() override
    {
        if (!m_bar)
            return;
        // Also ends the busy state set by sendSupport: a range of 0 to 0 animates, 0 to 1000 shows
        // a value, so a fraction of 0.25 becomes 250.
        m_bar->setRange(0, 1000);
        m_bar->setValue(0);
        m_bar->setFormat(QString());
    }
    void setProgress(double fraction) override
    {
        if (m_bar)
            m_bar->setValue(int(fraction * 1000));
    }
    void show() override
    {
        if (m_bar)
            m_bar->show();
    }
    void hide() override
    {
        if (m_bar)
            m_bar->hide();
    }

private:
    // Turns null when the window deletes its bar, so each method tests it first.
    QPointer<QProgressBar> m_bar;
};

} // namespace

KRDSendSupportWindowController::KRDSendSupportWindowController(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Contact Support"));
    m_issue = new QLineEdit(this);
    m_issue->setPlaceholderText(tr("Describe the problem"));
    m_logs = new QCheckBox(tr("Log files"), this);
    m_database = new QCheckBox(tr("Database"), this);
    m_settings = new QCheckBox(tr("Settings"), this);
    m_send = new QPushButton(tr("Send"), this);
    m_send->setEnabled(false);
    m_progressBar = new QProgressBar(this);
    m_progressBar->hide();

    auto* boxes = new QHBoxLayout;
    boxes->addWidget(m_settings);
    boxes->addWidget(m_logs);
    boxes->addWidget(m_database);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("What went wrong?"), this));
    layout->addWidget(m_issue);
    layout->addLayout(boxes);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_send);

    connect(m_issue, &QLineEdit::textChanged, this, &KRDSendSupportWindowController::controlTextDidChange);
    connect(m_send, &QPushButton::clicked, this, &KRDSendSupportWindowController::sendSupport);
}

void KRDSendSupportWindowController::controlTextDidChange()
{
    const bool wanted = !m_issue->text().isEmpty();
    // Once sendSupport has disabled the text field, a text change can't enable Send again.
    if (m_send->isEnabled() != wanted && m_issue->isEnabled())
        m_send->setEnabled(wanted);
}

unsigned KRDSendSupportWindowController::attachmentMask() const
{
    // Logs and settings without the database give 1 | 4 = 5; no box gives 0, and the mail then
    // goes without an archive.
    return (m_logs->isChecked() ? support::kAttachLogFiles : 0u) | (m_database->isChecked() ? support::kAttachDatabase : 0u)
           | (m_settings->isChecked() ? support::kAttachSettings : 0u);
}

void KRDSendSupportWindowController::sendSupport()
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_issue, m_settings, m_logs, m_database, m_send})
        w->setEnabled(false);
    m_progressBar->setRange(0, 0); // busy until the packing reports
    m_progressBar->show();
    const QString description = m_issue->text();
    QPointer<KRDSendSupportWindowController> self(this);
    auto progress = std::make_shared<BarProgress>(m_progressBar);
    // The helper gets a raw pointer, so the completion's copy of the shared pointer keeps the
    // overlay alive. Disabling the boxes left their checks alone, so the mask can still be read
    // here.
    support::SupportHelper::generateSupportAttachmentsWithMask(attachmentMask(), progress.get(), [self, description, progress](const QUrl& address) {
        const QUrl mail = support::SupportHelper::supportMailURL(description, address);
        QDesktopServices::openUrl(mail);
        // The mail has been handed over by now; a deleted window skips only its own part.
        if (!self)
            return;
        self->m_progressBar->hide();
        emit self->supportSent(mail);
        self->close();
    });
}
