#pragma once
// A strip of small icon buttons standing for the tabs of a tab view, kept in step with it: tabs
// added or removed gain or lose their buttons, and a selection made on either side shows on both.
#include "common/widgets/TabView.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>

class QHBoxLayout;
class MiniTabBarView;

// Adopted by the controller a tab stands for (the tab's identifier). The bar reads only `icon`.
class MiniTabBarItem {
public:
    virtual ~MiniTabBarItem() = default;
    virtual QString title() const = 0;
    virtual QImage icon() const = 0;
    virtual QString tooltip() const = 0;
    virtual qint64 tag() const = 0;
};

// Draws a template image: its shape in the text colour of the palette.
QImage miniTabTemplateImage(const QImage& image, const QColor& color);

class MiniTabBarButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 16;
    explicit MiniTabBarButton(QWidget* parent = nullptr);

    TabViewItem* tabViewItem() const { return m_tabViewItem; }
    void setTabViewItem(TabViewItem* item) { m_tabViewItem = item; }
    // The image, marked as a template.
    void setImage(const QImage& image);
    QImage image() const { return m_image; }

    template <class T>
    T* miniTab_superviewOfClass() const
    {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* t = qobject_cast<T*>(w))
                return t;
        return nullptr;
    }
    MiniTabBarView* enclosingTabBarView() const;
    MiniTabBarView* tabBarView() const { return enclosingTabBarView(); }

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A press selects the button at once; the button does not track the mouse.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointer<TabViewItem> m_tabViewItem;
    QImage m_image;
};

class MiniTabBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNotFound = -1;
    explicit MiniTabBarView(QWidget* parent = nullptr);

    bool allowsVibrancy() const { return true; }

    TabView* tabView() const { return m_tabView; }
    void setTabView(TabView* tabView);
    QWidget* tabButtonStackView() const { return m_stackView; }

    QList<MiniTabBarButton*> allButtons() const;
    QList<TabViewItem*> allTabViewItemsAttachedToButtons() const;
    MiniTabBarButton* buttonForTabViewItem(const TabViewItem* item) const;
    void insertButtonForTabViewItem(TabViewItem* item, int index);
    void removeButton(MiniTabBarButton* button);
    int viewIndexOfSelectedButton() const;
    MiniTabBarButton* selectedButton() const;

    void synchronizeButtonsWithTabs();
    void synchronizeSelection();
    void didClickTabButton(MiniTabBarButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TabView> m_tabView;
    QWidget* m_stackView;
    QHBoxLayout* m_stackLayout;
};

// The editor buttons' button: draws its image, with a thin blue glow while it is on.
class MiniTabBarButtonCell : public QAbstractButton {
    Q_OBJECT
public:
    explicit MiniTabBarButtonCell(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    QImage image() const { return m_image; }
    QSize sizeHint() const override;
    // Draws the image in the frame, with the glow when `on`.
    static void drawImage(QPainter& painter, const QImage& image, const QRectF& frame, bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};
