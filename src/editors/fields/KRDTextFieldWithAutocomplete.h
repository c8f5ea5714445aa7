#pragma once
// A text field with a list of suggestions hanging under it in a borderless window. The field does
// not search: after every key release (but Return, Tab, Delete, Escape and the arrows) it asks its
// delegate to begin, and the delegate answers later with completeWithItems(). Up and down move
// through the list (bounded by its ends), Return, Tab or a click pick the selected row, Escape
// hides the list. The items are opaque to the field; the delegate gets the picked one back.
//
// Thread rules: main thread; completeWithItems() too.
#include <QLineEdit>
#include <QPointer>
#include <QVariant>

class QTableWidget;
class KRDTextFieldWithAutocomplete;

class KRDTextFieldWithAutocompleteProtocol {
public:
    virtual ~KRDTextFieldWithAutocompleteProtocol() = default;
    virtual void beginAutoCompleteForTextField(KRDTextFieldWithAutocomplete* field) = 0;
    virtual void textFieldSelectedObject(KRDTextFieldWithAutocomplete* field, const QVariant& item) = 0;
};

class KRDTextFieldWithAutocomplete : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kListWidth = 250;
    static constexpr int kRowHeight = 17;
    static constexpr int kIntercellSpacingHeight = 3;
    static constexpr int kMaxVisibleRows = 10;

    explicit KRDTextFieldWithAutocomplete(QWidget* parent = nullptr);
    ~KRDTextFieldWithAutocomplete() override;

    void setAutocompleteDelegate(KRDTextFieldWithAutocompleteProtocol* delegate) { m_delegate = delegate; }
    KRDTextFieldWithAutocompleteProtocol* autocompleteDelegate() const { return m_delegate; }

    // Replaces the suggestions (titles[i] names items[i]) and shows, resizes or hides the list.
    void completeWithItems(const QVariantList& items, const QStringList& titles);
    void dismissMe();

    QVariantList items() const { return m_items; }
    QStringList titles() const { return m_titles; }
    QWidget* autocompleteWindow() const { return m_window; }
    QTableWidget* autocompleteTableView() const { return m_table; }
    bool isListVisible() const;

    // A row's shown text: the first ", " becomes a line break and the first line is bold.
    static QString rowRichText(const QString& title);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectRow();
    void moveSelection(int step);
    void watchWindow();

    KRDTextFieldWithAutocompleteProtocol* m_delegate = nullptr; // not owned
    QWidget* m_window = nullptr;                                // owned (no parent: a top-level list)
    QTableWidget* m_table = nullptr;                            // owned by m_window
    QPointer<QWidget> m_watchedWindow;
    QVariantList m_items;
    QStringList m_titles;
};
