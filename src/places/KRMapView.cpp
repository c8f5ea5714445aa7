/*
 * Draws pins on a plain grid by scaling the visible region linearly to the widget, with no map
 * imagery. Setters change the state and schedule a repaint, and painting and clicking share one
 * coordinate conversion, so a pin is hit where it is drawn. The user's location is kept apart from
 * the pin list and can't be selected by clicking.
 */
#include "places/KRMapView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPinRadius = 6;
// Larger than the drawn radius, both in widget pixels, so a click just beside a pin still hits it.
constexpr double kHitRadius = 10;
} // namespace

KRMapView::KRMapView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(120, 90);
}

void KRMapView::setRegion(const KRMapRegion& region)
{
    // An unchanged region sends no signal, so a slot that sets the same region again doesn't loop.
    if (region == m_region)
        return;
    m_region = region;
    update();
    emit regionChanged();
}

KRMapRegion KRMapView::regionThatFits(const KRMapRegion& region) const
{
    KRMapRegion out = region;
    // At least 1, to avoid dividing by zero before the widget has a size.
    const double w = std::max(1, width()), h = std::max(1, height());
    // Widen the narrower side so that degrees per pixel agree in both directions.
    const double perPixel = std::max(region.latitudeDelta / h, region.longitudeDelta / w);
    // In a view of 200 by 100 pixels, a region of 0.2 by 0.2 degrees needs 0.002 degrees per pixel
    // and becomes 0.2 by 0.4. The centre stays as it was.
    out.latitudeDelta = std::min(180.0, perPixel * h);
    out.longitudeDelta = std::min(360.0, perPixel * w);
    return out;
}

void KRMapView::addAnnotation(const KRAnnotationPtr& annotation)
{
    if (!annotation || std::find(m_annotations.begin(), m_annotations.end(), annotation) != m_annotations.end())
        return;
    m_annotations.push_back(annotation);
    update();
}

void KRMapView::removeAnnotations(const std::vector<KRAnnotationPtr>& gone)
{
    const std::vector<KRAnnotationPtr> copy = gone; // may be our own list
    // Searches the copy because remove_if moves elements about while it runs. Both lists are
    // trimmed before the signal goes out, so slots see the final state.
    auto dropped = [&](const KRAnnotationPtr& a) { return std::find(copy.begin(), copy.end(), a) != copy.end(); };
    m_annotations.erase(std::remove_if(m_annotations.begin(), m_annotations.end(), dropped), m_annotations.end());
    const auto before = m_selected.size();
    m_selected.erase(std::remove_if(m_selected.begin(), m_selected.end(), dropped), m_selected.end());
    if (m_selected.size() != before)
        emit selectionChanged();
    update();
}

void KRMapView::selectAnnotation(const KRAnnotationPtr& annotation, bool)
{
    // At most one pin is selected, and null clears the selection. The signal is sent even when the
    // selection stays the same.
    m_selected.clear();
    if (annotation)
        m_selected.push_back(annotation);
    update();
    emit selectionChanged();
}

void KRMapView::setUserLocation(const KRAnnotationPtr& annotation)
{
    m_userLocation = annotation;
    update();
}

QPointF KRMapView::pointForCoordinate(const KRMapCoordinate& c) const
{
    // A region without a span counts as the whole world, which also avoids dividing by zero.
    const double latSpan = m_region.latitudeDelta > 0 ? m_region.latitudeDelta : 180.0;
    const double lonSpan = m_region.longitudeDelta > 0 ? m_region.longitudeDelta : 360.0;
    const double x = (c.longitude - (m_region.center.longitude - lonSpan / 2)) / lonSpan * width();
    // Latitude grows upwards and y downwards, so y is measured from the region's top edge. Showing
    // the whole world in 360 by 180 pixels, latitude 45 and longitude 90 land at (270, 45).
    const double y = ((m_region.center.latitude + latSpan / 2) - c.latitude) / latSpan * height();
    return {x, y};
}

void KRMapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xe8, 0xec, 0xe4));
    p.setPen(QColor(0xd0, 0xd6, 0xcc));
    for (int i = 1; i < 4; ++i) {
        p.drawLine(QPointF(width() * i / 4.0, 0), QPointF(width() * i / 4.0, height()));
        p.drawLine(QPointF(0, height() * i / 4.0), QPointF(width(), height() * i / 4.0));
    }
    auto drawPin = [&](const KRAnnotationPtr& a, const QColor& colour) {
        const QPointF at = pointForCoordinate(a->coordinate());
        const bool selected = std::find(m_selected.begin(), m_selected.end(), a) != m_selected.end();
        p.setPen(QPen(Qt::white, selected ? 3 : 1.5));
        p.setBrush(colour);
        p.drawEllipse(at, kPinRadius, kPinRadius);
        // Only a selected pin shows its title, which keeps the labels of close pins from covering
        // each other.
        if (selected && !a->title().isEmpty()) {
            p.setPen(Qt::black);
            p.drawText(at + QPointF(kPinRadius + 3, 4), a->title());
        }
    };
    for (const auto& a : m_annotations)
        drawPin(a, QColor(0xd0, 0x30, 0x30));
    // Drawn last so that it lies on top of the pins.
    if (m_userLocation)
        drawPin(m_userLocation, QColor(0x20, 0x70, 0xe0));
}

void KRMapView::mousePressEvent(QMouseEvent* event)
{
    // Runs backwards because later pins are painted over earlier ones: the click goes to the
    // topmost. A click that hits none clears the selection.
    for (auto it = m_annotations.rbegin(); it != m_annotations.rend(); ++it) {
        const QPointF d = pointForCoordinate((*it)->coordinate()) - event->position();
        if (std::hypot(d.x(), d.y()) <= kHitRadius) {
            selectAnnotation(*it, false);
            return;
        }
    }
    selectAnnotation(nullptr, false);
}
