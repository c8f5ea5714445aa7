#pragma once
// The window in which the user writes a description, picks what to attach and sends. A send runs
// once per window: the controls stay disabled until it closes. The mail opens through the desktop's
// "mailto:" handler. Main thread.
#include "services/support/SupportHelper.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

class KRDSendSupportWindowController : public QDialog {
    Q_OBJECT
public:
    explicit KRDSendSupportWindowController(QWidget* parent = nullptr);

    QLineEdit* issueTextField() const { return m_issue; }
    QCheckBox* logFileCheck() const { return m_logs; }
    QCheckBox* databaseCheck() const { return m_database; }
    QCheckBox* settingsCheck() const { return m_settings; }
    QPushButton* sendButton() const { return m_send; }
    QProgressBar* progressBar() const { return m_progressBar; }

    // The mask of the checked boxes: logs 1, database 2, settings 4.
    unsigned attachmentMask() const;
    void sendSupport();

signals:
    // The mail address was handed to the desktop and the window closes.
    void supportSent(const QUrl& mail);

private:
    void controlTextDidChange();

    QLineEdit* m_issue = nullptr;
    QCheckBox* m_logs = nullptr;
    QCheckBox* m_database = nullptr;
    QCheckBox* m_settings = nullptr;
    QPushButton* m_send = nullptr;
    QProgressBar* m_progressBar = nullptr;
};
