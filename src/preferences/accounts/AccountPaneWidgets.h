#pragma once
// Small widget makers the account pane's files share.
#include "model/KRCalCalendar.h"

#include <QCheckBox>
#include <QColor>
#include <QPushButton>

#include <memory>

namespace accountpane {

inline QPushButton* makeButton(const QString& text, const QString& accessibleName, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(accessibleName);
    return b;
}

inline QCheckBox* makeSwitch(const QString& text, QWidget* parent)
{
    auto* c = new QCheckBox(text, parent);
    c->setAccessibleName(text);
    return c;
}

// A colour button showing the calendar's colour; black when it has none.
inline void showColor(QPushButton* well, const std::shared_ptr<KRCalCalendar>& calendar)
{
    const QColor c = calendar && calendar->color().isValid() ? calendar->color() : QColor(Qt::black);
    well->setStyleSheet(QStringLiteral("background-color: %1").arg(c.name()));
    well->setProperty("color", c);
}

} // namespace accountpane
