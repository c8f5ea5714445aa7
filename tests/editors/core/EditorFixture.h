/*
 * Gives the editor tests a subclass whose answers come from plain public members, so a test sets a
 * flag and watches what the base class does with it. The log capture hangs a sink on the logger
 * and searches its lines, and the clearing function empties the settings these tests write. The
 * settings are shared between tests, so a test that changes them has to clear them again.
 */
#pragma once
// A concrete editor as small as the base allows (the event editor's four options) and a host
// that records what the editor asks of it.
#include "editors/core/KRDCalendarItemEditorController.h"

#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>

class TestEditor : public KRDCalendarItemEditorController {
public:
    bool changed = false;
    bool saveResult = true;
    int saves = 0;
    QString preferenceKey = KRDefaultKeys::KRDEditorEventFields;
    QStringList disallowed;

    SubEditorViewController* timeChooserController() override
    {
        return isTemplateItem() ? subEditorFactory()->templateEventTimeChooser() : subEditorFactory()->timeChooser();
    }
    QList<SubEditorSectionInfo> allSubEditors() override
    {
        QList<SubEditorSectionInfo> out;
        for (const QString& t : {SubEditorSectionTypeIcon, SubEditorSectionTypeTags, SubEditorSectionTypeComments,
                                 SubEditorSectionTypeURL})
            out.append(*SubEditorSectionInfo::SubEditorInfoForType(t));
        return out;
    }
    QString expandedSubEditorPreferenceKey() override { return preferenceKey; }
    bool _changesHaveBeenMade() override { return changed; }
    bool saveEditorChanges() override
    {
        ++saves;
        // Discarding counts as success even when saveResult is false, and saves has already gone
        // up by then, so it counts attempts and not stored changes.
        return discardChanges() || saveResult;
    }
    // An index outside the options gives a default-constructed entry instead of an assertion, so
    // it is judged by that entry's type.
    bool enableSubEditorOptionAtIndex(int index) override { return !disallowed.contains(options().value(index).type); }
};

struct TestHost : KRDEditorDelegate {
    int cancels = 0;
    void cancelEditor(KRDCalendarItemEditorController*) override { ++cancels; }
    void showPopoverForNewItemOfType(int, QWidget*, const QRect&, Qt::Edge, double, bool) override {}
};

// Log lines written while it lives.
struct EditorLogCapture {
    // The ring keeps the latest 256 lines; older ones drop out and are no longer counted.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    EditorLogCapture() { KRLogging::addLogger(sink, true); }
    int count(const QString& part)
    {
        KRLogging::flush();
        int n = 0;
        for (const std::string& line : sink->last_formatted())
            n += QString::fromStdString(line).contains(part) ? 1 : 0;
        return n;
    }
};

inline void clearEditorSettings()
{
    auto& s = KRDefaultKeys::sharedGroupDefaults();
    for (const QString& key : {KRDefaultKeys::KRDEditorEventFields, KRDefaultKeys::KRDEditorTaskFields,
                               EditorKeys::SuppressConfirmDiscardEditorChanges})
        s.setObject(QVariant(), key);
}
