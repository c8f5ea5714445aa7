/*
 * Gives a pane its view and a height that can be set at once or animated, and looks up the icon
 * and tool tip of a section type. The height is kept as a fractional number in m_heightConstant,
 * and the view, once loaded, gets it as a fixed height in whole pixels.
 */
#include "editors/core/SubEditorViewController.h"

#include "common/logging/KRLog.h"
#include "common/widgets/Animation.h"
#include "platform/strings/LocalizedStrings.h"

#include <QPropertyAnimation>

#include <memory>
#include <QWidget>

SubEditorViewController::SubEditorViewController(int interfaceHeight, QObject* parent)
    : QTViewController(parent), m_interfaceHeight(interfaceHeight), m_heightConstant(interfaceHeight)
{
}

QWidget* SubEditorViewController::loadView()
{
    auto* view = new QWidget;
    view->resize(view->width(), m_interfaceHeight);
    // Uses the current height rather than the designed one, so a height set before the view was
    // loaded takes effect here.
    view->setFixedHeight(qMax(0, qRound(m_heightConstant)));
    buildInterface(view);
    return view;
}

// Records the current height as the default; the sub-editor height is the designed one only if the
// view is already loaded, otherwise 0.
void SubEditorViewController::awakeFromNib()
{
    m_subEditorHeight = isViewLoaded() ? float(m_interfaceHeight) : 0.f;
    m_defaultHeight = m_heightConstant;
}

// Keeps the exact value but gives the view a rounded height of at least 0: 10.6 becomes 11 and -3
// becomes 0.
void SubEditorViewController::setHeightConstant(double h)
{
    m_heightConstant = h;
    if (isViewLoaded())
        view()->setFixedHeight(qMax(0, qRound(h)));
}

QAbstractAnimation* SubEditorViewController::animateHeightConstant(double to, double seconds,
                                                                   std::function<void()> completion)
{
    // Addresses the property by name, so renaming it would break the animation without a compile
    // error. The controller is the parent, so the animation cannot outlive it.
    auto* animation = new QPropertyAnimation(this, "heightConstant", this);
    animation->setStartValue(m_heightConstant);
    animation->setEndValue(to);
    animation->setDuration(int(seconds * 1000));
    // Shared with the callback, which may run inside run or long after this function has returned.
    auto finished = std::make_shared<bool>(false);
    KRAnimations::run(animation, [finished, completion = std::move(completion)] {
        *finished = true;
        if (completion)
            completion();
    });
    // Null tells the caller that the animation has already ended and the completion, if given, has
    // been called.
    return *finished ? nullptr : animation;
}

// An unknown type is logged and gives nullopt, so callers must test the result.
std::optional<SubEditorSectionInfo> SubEditorSectionInfo::SubEditorInfoForType(const QString& type)
{
    struct Row {
        const QString& type;
        const char* image;
        const char* toolTipKey;
    };
    static const Row rows[] = {
        {SubEditorSectionTypeIcon, "icon_field", "iconEditorToolTip"},
        {SubEditorSectionTypeTags, "tags_field", "tagsEditorToolTip"},
        {SubEditorSectionTypeAttendees, "attendees_field", "attendeesEditorToolTip"},
        {SubEditorSectionTypeComments, "comments_field", "commentsEditorToolTip"},
        {SubEditorSectionTypeURL, "url_field", "urlEditorToolTip"},
        {SubEditorSectionTypeAttachments, "attachments_field", "attachmentsEditorToolTip"},
        {SubEditorSectionTypePhotos, "photos_field", "photosEditorToolTip"},
        {SubEditorSectionTypeProjectContext, "context", "contextActionEditorToolTip"},
        {SubEditorSectionTypeActionPriorityPercent, "priority_field", "priorityPercentEditorToolTip"},
        {SubEditorSectionTypeSubtasks, "subtask_field", "subtasksEditorToolTip"},
    };
    for (const Row& row : rows) {
        if (row.type != type)
            continue;
        SubEditorSectionInfo info;
        info.type = type;
        info.iconName = QString::fromLatin1(row.image);
        // Looked up on each call, as the table holds only the key.
        info.toolTip = platform::strings::localizedString(QString::fromLatin1(row.toolTipKey));
        return info;
    }
    KR_LOG_WARN(QStringLiteral("Invalid section type passed to %1").arg(QLatin1String(__func__)));
    return std::nullopt;
}
