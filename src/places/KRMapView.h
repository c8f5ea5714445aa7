#pragma once
// A map view of our own: a region (centre and span in degrees), pins and their selection, drawn
// as marks on a plain ground (no map tiles). Pins are placed by a plain equirectangular
// projection of the region onto the view.
//
// Thread rules: main thread, like every widget.
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

struct KRMapCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const KRMapCoordinate&) const = default;
};

struct KRMapRegion {
    KRMapCoordinate center;
    double latitudeDelta = 0;
    double longitudeDelta = 0;
    bool operator==(const KRMapRegion&) const = default;
};

// Anything a map can show as a pin.
class KRMapAnnotation {
public:
    virtual ~KRMapAnnotation() = default;
    virtual KRMapCoordinate coordinate() const = 0;
    virtual QString title() const { return {}; }
    virtual QString subtitle() const { return {}; }
};

// A pin's value object: coordinate fixed at creation, texts, a colour code and the object it
// stands for.
class KRBasicAnnotation final : public KRMapAnnotation {
public:
    explicit KRBasicAnnotation(KRMapCoordinate coordinate) : m_coordinate(coordinate) {}
    static std::shared_ptr<KRBasicAnnotation> initWithCoordinate(KRMapCoordinate c) { return std::make_shared<KRBasicAnnotation>(c); }

    KRMapCoordinate coordinate() const override { return m_coordinate; }
    QString title() const override { return mTitle; }
    QString subtitle() const override { return mSubTitle; }

    QString mTitle;
    QString mSubTitle;
    uint mPinColor = 1;
    QVariant mParent;

private:
    KRMapCoordinate m_coordinate;
};

using KRAnnotationPtr = std::shared_ptr<KRMapAnnotation>;

class KRMapView : public QWidget {
    Q_OBJECT
public:
    explicit KRMapView(QWidget* parent = nullptr);

    KRMapRegion region() const { return m_region; }
    void setRegion(const KRMapRegion& region);
    // The region widened in one direction so that it has the view's shape; the centre is kept.
    KRMapRegion regionThatFits(const KRMapRegion& region) const;

    const std::vector<KRAnnotationPtr>& annotations() const { return m_annotations; }
    void addAnnotation(const KRAnnotationPtr& annotation);
    void removeAnnotations(const std::vector<KRAnnotationPtr>& annotations);
    void selectAnnotation(const KRAnnotationPtr& annotation, bool animated);
    const std::vector<KRAnnotationPtr>& selectedAnnotations() const { return m_selected; }

    // The pin of the user's own place, when shown; fitting leaves it out.
    KRAnnotationPtr userLocation() const { return m_userLocation; }
    void setUserLocation(const KRAnnotationPtr& annotation);

    // Where a coordinate lies in the view for the current region.
    QPointF pointForCoordinate(const KRMapCoordinate& c) const;

signals:
    void regionChanged();
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    KRMapRegion m_region;
    std::vector<KRAnnotationPtr> m_annotations;
    std::vector<KRAnnotationPtr> m_selected;
    KRAnnotationPtr m_userLocation;
};
