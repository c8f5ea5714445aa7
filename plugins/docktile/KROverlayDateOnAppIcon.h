#pragma once
// The tile's content: the empty application icon with the month abbreviation and the day of the
// month written over it in white.
#include "VQLayerBackedView.h"

#include <QDateTime>

#include <functional>
#include <memory>

class KRTileTextField;

class KROverlayDateOnAppIcon : public VQLayerBackedView {
    Q_OBJECT

public:
    static constexpr double kMinimumDateFontSize = 42;
    static constexpr double kMaximumDateFontSize = 53;

    // Null when no view can be made (a process without a widget application).
    static std::shared_ptr<KROverlayDateOnAppIcon> initWithFrame(const QRect& frame, bool wantsLayer);

    // Both texts from the current date, then the day's font refitted.
    void updateDate();
    // The day's font: the largest size from 42 to 53 whose text fits the day field, or 41.
    void calcDateFontSizeToFit();

    KRTileTextField* dateField() const { return m_dateField; }
    KRTileTextField* monthField() const { return m_monthField; }
    QString appIconPath() const { return m_appIconPath; }

    static QFont boldSystemFont(int size);
    // Where the current instant comes from; tests move the clock with it. Null: the system clock.
    static void setCurrentDateSource(std::function<QDateTime()> source);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    KROverlayDateOnAppIcon(const QRect& frame, bool wantsLayer);

    // Read when drawn; the plug-in's own resources, not the host's.
    QString m_appIconPath;
    KRTileTextField* m_dateField = nullptr;
    KRTileTextField* m_monthField = nullptr;
};
