#pragma once
// The quick-entry window: the user types one sentence, sees what will be made of it and saves it
// with Return as a new event or task; Escape closes without saving. Each window has its own
// controller, and a Return in one window saves that window's text only.
//
// Thread rules: main thread only.
#include "language/preview/NLParserAttributedStringGenerator.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <memory>

namespace quickentry {

// The previews: events by the language preview (with its conflict list), tasks by their title
// until the task preview exists; the task marks are the language preview's.
class NLParserAttributedStringGenerator : public ::NLParserAttributedStringGenerator {
public:
    using ::NLParserAttributedStringGenerator::NLParserAttributedStringGenerator;
    std::unique_ptr<KRStyledTextDocument> attributedStringForTaskNLPString(const QString& text) const;
};

class QuickEntryWindow : public QWidget {
    Q_OBJECT
public:
    explicit QuickEntryWindow(QWidget* parent = nullptr);

    QLineEdit* sampleTextField() const { return m_field; }
    QTextEdit* resultsTextField() const { return m_preview; }
    QComboBox* typePopup() const { return m_popup; }

    // Saves (through the signal) and closes.
    void doSave();
    void clearFields();

signals:
    // Only this window's controller listens.
    void quickEntrySaved();
    // After every close, saved or not.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // True when the key was Return or Escape and was acted on.
    bool handleKey(QKeyEvent* key);

    QLineEdit* m_field;
    QComboBox* m_popup;
    QTextEdit* m_preview;
};

class QuickEntryViewController : public QObject {
    Q_OBJECT
public:
    static const QString kTaskShortcut;
    // Added below the preview and the field.
    static constexpr int kExtraHeight = 45;
    // Sentences are parsed from this many user-perceived characters on.
    static constexpr int kMinimumParsedCharacters = 3;

    explicit QuickEntryViewController(QObject* parent = nullptr);
    ~QuickEntryViewController() override;

    QuickEntryWindow* window() const { return m_window; }
    // Shows the window for the shortcut; the task shortcut fixes the kind to task.
    bool handleEvent(const QString& shortcutIdentifier);

    bool isTask() const { return m_isTask; }
    void setIsTask(bool isTask);
    bool invokedAsTask() const { return m_invokedAsTask; }
    const QString& parsedText() const { return m_parsedText; }

    void typeChanged(int index);
    void controlTextDidChange();
    void doParse();
    void doSave();
    void resizeContentSize();
    // The height the window asks for.
    int preferredHeight() const { return m_preferredHeight; }

private:
    QPointer<QuickEntryWindow> m_window;
    NLParserAttributedStringGenerator m_nlpGenerator;
    // The preview shown; the preview field shows it without owning it.
    std::unique_ptr<KRStyledTextDocument> m_preview;
    bool m_isTask = false;
    bool m_invokedAsTask = false;
    QString m_parsedText;
    int m_preferredHeight = 0;
};

} // namespace quickentry
