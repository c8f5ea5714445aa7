#pragma once
// A least project sheet: the project's title only, until the full project sheet takes its place
// behind groupSidebarSheets(). Save writes the title to the project (a new one without a project)
// and saves; an empty title or a refused save keeps the sheet open with its text. Main thread.
#include "store/CorvaneID.h"

#include <QDialog>

#include <memory>

class KRProject;
class QLabel;
class QLineEdit;
class QPushButton;

class ProjectSheet : public QDialog {
    Q_OBJECT
public:
    explicit ProjectSheet(const std::shared_ptr<KRProject>& project, QWidget* parent = nullptr);

    QLineEdit* titleField() const { return m_title; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* errorLabel() const { return m_error; }
    void save();

private:
    CorvaneIDPtr m_projectID;
    bool m_saveFailed = false;
    QLineEdit* m_title;
    QLabel* m_error;
    QPushButton* m_save;
};
