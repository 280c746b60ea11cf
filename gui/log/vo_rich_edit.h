// The log console: a multi-line text control into which coloured runs are
// appended at the end. It stays editable: the engineer can place the caret,
// select text and type, and typed text takes the default format.
//
// Appending touches only the end of the document (a cursor at the end, no
// re-layout or read-back of the whole text), so a log of a hundred thousand
// lines takes a run as quickly as a short one.
#pragma once

#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>

#include <cstdint>

inline constexpr uint32_t LOG_DEFAULT_TEXT = 0x00FF5764;  // violet blue
inline constexpr uint32_t LOG_BACKGROUND = 0x00CCE8CC;    // pale green
inline constexpr int LOG_FONT_POINTS = 12;

class CVoRichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CVoRichEdit(QWidget* parent = nullptr);
    ~CVoRichEdit() override;

    // The log's look: Courier New 12 pt, default colour, background; run
    // once by the view before the first run is appended.
    void SetUp();
    void InitCharFormats();

    // One coloured run at the end; the caret is left after it with the
    // default format. The text is in the document at once; its layout, the
    // repaint and a scroll to the last line follow a moment later (16 ms),
    // once for all the runs appended meanwhile.
    void AppendRun(uint32_t colour, const QString& text);

    // Inserts text at the end in m_cfAppend; the caret stands after it.
    void AppendText(const QString& text);

    // Lays out, scrolls to and asks to draw the runs held since the last
    // time now, rather than when the interval ends. Nothing when none is.
    void ShowHeldRuns();

    QTextCharFormat m_cfDefault;  // the default format, as set up
    QTextCharFormat m_cfAppend;   // the format of the run being appended

private:
    void HoldRuns();

    bool m_holding = false;
    QTextCursor m_held;  // holds the edit block open while runs are held
};
