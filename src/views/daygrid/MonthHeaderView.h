#pragma once
// The title strip of a month view: the month and year of its reference date in large type, the
// month in the light face and the year, from its first digit on, ultra-light in the secondary
// colour. Main thread only.
#include "common/widgets/LayerBackedView.h"
#include "platform/time/TimeValue.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>

#include <optional>
#include <vector>

class KRDMonthHeaderView : public VQLayerBackedView {
    Q_OBJECT
public:
    // One styled piece of the label's text.
    struct Run {
        QString text;
        QFont font;
        QColor color;
    };
    static constexpr double kTitleFontSize = 31;

    explicit KRDMonthHeaderView(QWidget* parent = nullptr);
    KRDMonthHeaderView(const QRect& frame, QWidget* parent = nullptr);

    static QColor HeaderTextColor();
    // The week view theme's colour of day titles outside the shown month.
    static QColor DisabledHeaderTextColor();
    static QColor HeaderBackgroundColor() { return Qt::white; }
    static QColor SecondaryHeaderTextColor();

    // A date in the month to show; a value equal to the one held changes nothing, and none
    // leaves the text as it is.
    void setReferenceDate(std::optional<platform::TimeValue> date);
    std::optional<platform::TimeValue> referenceDate() const { return m_referenceDate; }
    // The last date of the shown range: kept for the owner, never shown.
    void setEndingDate(std::optional<platform::TimeValue> date);
    std::optional<platform::TimeValue> endingDate() const { return m_endingDate; }

    QLabel* monthYearLabel() const { return m_label; }
    const std::vector<Run>& titleRuns() const { return m_runs; }

    // The runs of a title text: all light in the header colour, the part from the first decimal
    // digit on ultra-light in the secondary colour.
    static std::vector<Run> runsForTitle(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupMonthLabel();
    void updateMonthLabelText();
    QRect labelFrame() const;

    std::optional<platform::TimeValue> m_referenceDate;
    std::optional<platform::TimeValue> m_endingDate;
    QPointer<QLabel> m_label;
    std::vector<Run> m_runs;
};
