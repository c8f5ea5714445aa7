#pragma once
// A block of status icons for one calendar item: three to a row, right-aligned, lowest row first.
#include "common/codes/TaskCodes.h"
#include "common/widgets/LayerBackedView.h"

#include <QImage>
#include <QSize>

#include <array>
#include <functional>

class QLabel;

// The icons, looked up once per process: the nine state icons, then the action icons by code.
// A missing image stays an empty slot, so the images after it keep their places.
struct EventIconTable {
    std::array<QImage, 9> stateIcons;
    std::array<QImage, KRTaskAction::kCount> actionIcons; // index = action code; 0 is never used

    static const std::array<const char*, 9>& stateIconNames();
    // `loader` returns a null image for a name it cannot find.
    static EventIconTable load(const std::function<QImage(const QString&)>& loader);
    // The process-wide table, from the application's resources.
    static const EventIconTable& shared();
};

class EventIconView : public VQLayerBackedView {
    Q_OBJECT
public:
    static constexpr int kIconSize = 16;
    static constexpr int kGap = 3;
    static constexpr int kRowPitch = 19;
    static constexpr int kIconsPerRow = 3;
    static constexpr int kBlockWidth = 57;
    static constexpr double kIconOpacity = 0.3;

    explicit EventIconView(QWidget* parent = nullptr);
    EventIconView(const QRect& frame, QWidget* parent = nullptr);

    bool isFlagged() const { return m_isFlagged; }
    void setIsFlagged(bool on) { m_isFlagged = on; }
    bool hasAlarm() const { return m_hasAlarm; }
    void setHasAlarm(bool on) { m_hasAlarm = on; }
    bool hasNote() const { return m_hasNote; }
    void setHasNote(bool on) { m_hasNote = on; }
    bool hasRecurrence() const { return m_hasRecurrence; }
    // Turning it on turns the broken recurrence off, and the other way round.
    void setHasRecurrence(bool on);
    bool hasBrokenRecurrence() const { return m_hasBrokenRecurrence; }
    void setHasBrokenRecurrence(bool on);
    bool isMeeting() const { return m_isMeeting; }
    void setIsMeeting(bool on) { m_isMeeting = on; }
    bool isInTree() const { return m_isInTree; }
    void setIsInTree(bool on) { m_isInTree = on; }
    bool isParent() const { return m_isParent; }
    void setIsParent(bool on) { m_isParent = on; }
    bool hasLocation() const { return m_hasLocation; }
    void setHasLocation(bool on) { m_hasLocation = on; }
    int taskAction() const { return m_taskAction; }
    void setTaskAction(int code) { m_taskAction = code; }

    int iconCount() const;
    QSize intrinsicContentSize() const;
    QSize sizeThatFits(QSize) const { return intrinsicContentSize(); }
    QSize sizeHint() const override { return intrinsicContentSize(); }

    // Composes the icons of the current states into the shown image.
    void layout();
    // The composed image (a mask in black; shown tinted with the text colour); null when none.
    QImage composedImage() const { return m_composed; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void commonSetUp();

    QLabel* m_imageView = nullptr;
    QImage m_composed;
    bool m_isFlagged = false, m_hasAlarm = false, m_hasNote = false, m_hasRecurrence = false,
         m_hasBrokenRecurrence = false, m_isMeeting = false, m_isInTree = false, m_isParent = false,
         m_hasLocation = false;
    int m_taskAction = 0;
};
