#pragma once
// Small controls, each changing one behaviour of a standard one.
#include "common/widgets/TabView.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

class KRDSplitViewController;
class ParentSidebarViewController;

// A button that ignores a left click made with the Control key held: no press, no action.
class NSButtonWithRightClick : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_ignoringClick = false;
};

// A button whose bezel is filled with a custom colour and can be a flat bezel of two lines.
class KRColoredButtonCell : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    QColor customColor() const { return m_customColor; }
    void setCustomColor(const QColor& color);
    QColor drawLineColor() const { return m_drawLineColor; }
    void setDrawLineColor(const QColor& color);
    bool drawUIKitBezel() const { return m_drawUIKitBezel; }
    void setDrawUIKitBezel(bool draw);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_customColor;
    QColor m_drawLineColor;
    bool m_drawUIKitBezel = false;
};

// A spacer without a size of its own.
class ALSpacer : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QSize intrinsicContentSize() const { return {0, 0}; }
    QSize sizeHint() const override { return intrinsicContentSize(); }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// A text field whose height follows its text. In a layout it reports its size through sizeHint;
// placed by hand it resizes itself and tells willChangeHeight first.
class TSTTextGrowth : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr double kHeightSlack = 3;
    explicit TSTTextGrowth(QWidget* parent = nullptr);

    // For fields built from an interface description: records the field's height as the
    // smallest height every field of the class measures to.
    void awakeFromNib();
    static double minimumHeight();

    bool drawsBackgroundWhileEditing() const { return m_drawsBackgroundWhileEditing; }
    void setDrawsBackgroundWhileEditing(bool draws) { m_drawsBackgroundWhileEditing = draws; }
    double preferredMaxLayoutWidth() const { return m_preferredMaxLayoutWidth; }
    void setPreferredMaxLayoutWidth(double width) { m_preferredMaxLayoutWidth = width; }
    bool usesSingleLineMode() const { return m_singleLineMode; }
    void setUsesSingleLineMode(bool single);
    bool isEditing() const { return m_isEditing; }

    void setObjectValue(const QString& value);
    QString objectValue() const { return toPlainText(); }
    // Whether a layout places the field.
    bool usingAutoLayout() const;

    QSize intrinsicContentSize() const;
    void invalidateIntrinsicContentSize();
    QSize sizeHint() const override;
    void measureNewSizeAndAlertDelegate(bool alertDelegate);
    void performInitialSizing();

signals:
    void willChangeHeight(TSTTextGrowth* field, double newHeight);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QSizeF platformIntrinsicSize() const;
    double layoutHeightLimit() const;
    QSizeF layOut(const QString& text, double width) const;
    void textDidChange();

    bool m_drawsBackgroundWhileEditing = true;
    bool m_isEditing = false;
    bool m_singleLineMode = false;
    mutable QSizeF m_lastSize;
    mutable bool m_hasLastSize = false;
    double m_preferredMaxLayoutWidth = 0;
    bool m_settingValue = false;
};

// A text view that shows a grey placeholder while it is empty and not focused.
class KRDTextViewWithPlaceholder : public QTextEdit {
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
    void setCustomPlaceholder(const QString& placeholder);
    QString customPlaceholder() const { return m_customPlaceholder; }
    QColor placeholderColor() const { return m_placeholderColor; }
    bool isShowingPlaceholder() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString m_customPlaceholder;
    QColor m_placeholderColor{Qt::lightGray};
};

// A tab whose content is a split view controller.
class KRTabViewItem : public TabViewItem {
    Q_OBJECT
public:
    explicit KRTabViewItem(QObject* identifier = nullptr, QObject* parent = nullptr);
    ~KRTabViewItem() override;
    ParentSidebarViewController* parentTabbedSidebar() const;
    void setParentTabbedSidebar(ParentSidebarViewController* sidebar);
    KRDSplitViewController* splitViewController() const;
    // The controller's view takes the frame of the item's current view and becomes its view.
    void setSplitViewController(KRDSplitViewController* controller);

private:
    QPointer<QObject> m_parentTabbedSidebar;
    QPointer<QObject> m_splitViewController;
};
