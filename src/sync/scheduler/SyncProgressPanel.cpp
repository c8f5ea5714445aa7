/*
 * Builds a fixed-width window with a wrapping label and, in Progress mode only, a bar; the setters
 * then fill these child widgets, which Qt deletes with the panel.
 */
#include "sync/scheduler/SyncProgressPanel.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
constexpr int kProgressSteps = 1000;
constexpr int kPanelWidth = 280;
} // namespace

SyncProgressPanel::SyncProgressPanel(Mode mode) : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), m_mode(mode)
{
    setWindowTitle(tr("Corvane"));
    setFixedWidth(kPanelWidth);
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    if (mode == Mode::Progress) {
        m_bar = new QProgressBar(this);
        m_bar->setRange(0, kProgressSteps);
        layout->addWidget(m_bar);
    }
}

void SyncProgressPanel::setText(const QString& text) { m_label->setText(text); }

QString SyncProgressPanel::text() const { return m_label->text(); }

void SyncProgressPanel::setProgress(double fraction)
{
    // Kept in Text mode too, where there is no bar; 0.5 puts a bar at 500 of 1000.
    m_progress = fraction;
    if (m_bar)
        m_bar->setValue(int(fraction * kProgressSteps));
}
