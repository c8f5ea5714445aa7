#pragma once
// The small window that shows while an account's local data is erased, merged or marked
// unsynced: a text, and a progress bar once progress is reported. The helper has no preferences
// window to lie over, so the panel is a tool window of its own.
//
// Thread rules: main thread.
#include <QWidget>

class QLabel;
class QProgressBar;

class SyncProgressPanel : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Text, Progress };

    explicit SyncProgressPanel(Mode mode);
    void setText(const QString& text);
    void setProgress(double fraction);
    QString text() const;
    Mode mode() const { return m_mode; }
    double progress() const { return m_progress; }

private:
    Mode m_mode;
    double m_progress = 0;
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
};
