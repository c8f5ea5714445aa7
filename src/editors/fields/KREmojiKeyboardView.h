#pragma once
// The emoji picker: a bar of seven category segments over a scrolling grid of emoji buttons, with a
// delete button in the grid's last cell and a "Recent" category of the last 50 emoji used (newest
// first, never twice, kept in the shared settings under RecentUsedEmojiCharactersKey).
//
// KREmojiPageView is the grid: buttons of 45 x 37 in rows from the top, the spare width shared
// equally around each column. Rows = count / columns + 1, so the last cell is always free for the
// delete button (tag 10). Columns = width / 45, at least one.
//
// The emoji of each category come from the list built into the program ("EmojisList", made from the
// Unicode emoji list when the program is built). A missing list gives pages with only the delete button.
//
// Hosting: icon choosers, edit sheets and preference panes open it with
// emojiPickerPopoverWithDelegate() and adopt KREmojiViewDelegate.
//
// Thread rules: main thread.
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class KRPopover;
class QButtonGroup;
class QScrollArea;
class QToolButton;
class KREmojiPageView;

extern const QString RecentUsedEmojiCharactersKey;

class KREmojiViewDelegate {
public:
    virtual ~KREmojiViewDelegate() = default;
    virtual void emojiKeyDidUseEmoji(const QString& emoji) = 0;
    virtual void emojiKeyBoardViewDidPressBackSpace() = 0;
    virtual void emojiKeyDidClose() = 0;
};

class KREmojiPageViewDelegate {
public:
    virtual ~KREmojiPageViewDelegate() = default;
    virtual void emojiPageViewDidUseEmoji(KREmojiPageView* page, const QString& emoji) = 0;
    virtual void emojiPageViewDidPressBackSpace(KREmojiPageView* page) = 0;
};

class KREmojiPageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBackSpaceTag = 10;

    KREmojiPageView(const QRect& frame, QSize buttonSize, int rows, int columns, QWidget* parent = nullptr);
    ~KREmojiPageView() override;

    QSize buttonSize() const { return m_buttonSize; }
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    const QList<QToolButton*>& buttons() const { return m_buttons; }
    void setDelegate(KREmojiPageViewDelegate* delegate) { m_delegate = delegate; }

    void setButtonTexts(const QStringList& texts);
    void emojiButtonPressed(QToolButton* button);
    double XMarginForButtonInColumn(int column) const;
    double YMarginForButtonInRow(int row) const;

    static int tagOf(const QToolButton* button);

private:
    QToolButton* createButtonAtIndex(int index);

    QSize m_buttonSize;
    int m_rows = 0;
    int m_columns = 0;
    QList<QToolButton*> m_buttons;                  // children of the page, in index order
    KREmojiPageViewDelegate* m_delegate = nullptr;  // not owned
};

class KREmojiKeyboardView : public QWidget, public KREmojiPageViewDelegate {
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 45;
    static constexpr int kButtonHeight = 37;
    static constexpr int kMaxRecentEmojis = 50;
    static constexpr int kSegmentCount = 7;
    // Wide enough for seven columns.
    static constexpr QSize kPreferredSize{329, 300};

    explicit KREmojiKeyboardView(QWidget* parent = nullptr);

    // A picker in a popover at `rect` of `view`, below it where there is room. The caller keeps
    // the popover to close it.
    static KRPopover* emojiPickerPopoverWithDelegate(KREmojiViewDelegate* delegate, const QRect& rect, QWidget* view);

    void setDelegate(KREmojiViewDelegate* delegate) { m_delegate = delegate; }
    QString category() const { return m_category; }
    static QStringList categoryNames();
    void categoryChangedViaSegmentsBar(int index);

    QStringList emojiListForCategory(const QString& name) const;
    QStringList emojiTextsForCategory(const QString& name) const { return emojiListForCategory(name); }
    // The stored list: strings only, at most 50; empty for anything that is no list.
    static QStringList recentEmojis();
    static void setInRecentsEmoji(const QString& emoji);
    static void setRecentEmojis(const QStringList& list);
    static int numberOfColumnsForFrameSize(QSize size);
    // The built-in emoji by category (read once).
    static const QVariantMap& emojis();

    void setCurrentEmojiPageView();
    KREmojiPageView* pageView() const { return m_page; }
    QScrollArea* scrollView() const { return m_scrollView; }
    QToolButton* segment(int index) const;

    void emojiPageViewDidUseEmoji(KREmojiPageView* page, const QString& emoji) override;
    void emojiPageViewDidPressBackSpace(KREmojiPageView* page) override;
    void popoverDidClose();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateSegmentImages();

    KREmojiViewDelegate* m_delegate = nullptr; // not owned
    QString m_category;
    QButtonGroup* m_segments = nullptr;
    QScrollArea* m_scrollView = nullptr;
    QPointer<KREmojiPageView> m_page;
    QSize m_pageBuiltFor;
};
