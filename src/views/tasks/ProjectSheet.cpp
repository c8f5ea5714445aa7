/*
 * Runs a small modal form whose two ways out share one flag. The constructor builds the form and
 * keeps the project's ID, not the project; save() looks the project up again through that ID
 * before it writes the title. m_saveFailed carries the outcome of a refused save to the Cancel
 * button.
 */
#include "views/tasks/ProjectSheet.h"

#include "model/KRProject.h"
#include "preferences/SheetControls.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

ProjectSheet::ProjectSheet(const std::shared_ptr<KRProject>& project, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(project ? tr("Edit Project") : tr("New Project"));
    setAccessibleName(windowTitle());
    m_projectID = project ? CorvaneID::CorvaneIDWrapperForManagedObjectID(project->objectID()) : nullptr;
    auto* form = new QFormLayout(this);
    m_title = new QLineEdit(project ? project->title() : QString(), this);
    m_title->setAccessibleName(tr("Project Title"));
    form->addRow(tr("Title:"), m_title);
    m_error = new QLabel(this);
    m_error->setAccessibleName(tr("Error"));
    m_error->hide();
    form->addRow(m_error);
    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    m_save->setAccessibleName(tr("Save"));
    m_save->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setAccessibleName(tr("Cancel"));
    form->addRow(buttons);
    connect(m_save, &QPushButton::clicked, this, &ProjectSheet::save);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Cancel hands on whether a save was refused, since save() has by then already set the new
        // title on the project.
        EditSheets::dropUnsavedChanges(m_saveFailed);
        done(EditSheets::kClosed);
    });
}

void ProjectSheet::save()
{
    const QString title = m_title->text().trimmed();
    // The text is trimmed first, so a title of spaces counts as empty. This return comes before
    // the store is touched and leaves m_saveFailed as an earlier attempt set it.
    if (title.isEmpty()) {
        m_error->setText(tr("A project needs a title."));
        m_error->show();
        return;
    }
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    auto project = EditSheets::fetchOrInsert<KRProject>(store, m_projectID, tr("project"));
    if (!project)
        return;
    project->setTitle(title);
    if (!EditSheets::saveOrReport(store, tr("project"))) {
        m_saveFailed = true;
        return;
    }
    m_saveFailed = false;
    done(EditSheets::kSaved);
}
