#include "log/vo_rich_edit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "log/colorref.h"

CVoRichEdit::CVoRichEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("IDC_LOG"));
    // Appended runs cannot be undone; an undo stack would also grow with
    // every run for as long as the tool runs.
    document()->setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

static QTextCharFormat PlainFormat(const QString& face, uint32_t colour)
{
    QTextCharFormat format;
    format.setFontFamilies({face});
    format.setFontStyleHint(QFont::TypeWriter);
    format.setFontPointSize(LOG_FONT_POINTS);
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    format.setForeground(ColorFromColorRef(colour));
    return format;
}

void CVoRichEdit::SetUp()
{
    // The first face is a placeholder; InitCharFormats settles on Courier New.
    document()->setDefaultFont(PlainFormat(QStringLiteral("Times   New   Roman"), LOG_DEFAULT_TEXT).font());
    QPalette colours = palette();
    colours.setColor(QPalette::Text, ColorFromColorRef(LOG_DEFAULT_TEXT));
    colours.setColor(QPalette::Base, ColorFromColorRef(LOG_BACKGROUND));
    setPalette(colours);
    InitCharFormats();
    show();
}

void CVoRichEdit::InitCharFormats()
{
    m_cfDefault = PlainFormat(QStringLiteral("Courier New"), LOG_DEFAULT_TEXT);
    document()->setDefaultFont(m_cfDefault.font());
    setFont(m_cfDefault.font());
    setCurrentCharFormat(m_cfDefault);
    m_cfAppend = m_cfDefault;
}

void CVoRichEdit::AppendText(const QString& text)
{
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    if (!text.isEmpty())
        end.insertText(text, m_cfAppend);
    // A caret at the end moves along with text inserted there, which is
    // where every run leaves it. Only a caret the engineer has moved is set
    // again: setting it also lays out and scrolls to it there and then,
    // which a flood of runs would pay for each time.
    const QTextCursor caret = textCursor();
    if (caret.hasSelection() || caret.position() != end.position())
        setTextCursor(end);
}

void CVoRichEdit::AppendRun(uint32_t colour, const QString& text)
{
    m_cfAppend.setFontWeight(QFont::Normal);
    m_cfAppend.setFontItalic(false);
    m_cfAppend.setForeground(ColorFromColorRef(colour));
    AppendText(text);
    m_cfAppend = m_cfDefault;
    setCurrentCharFormat(m_cfAppend);
    // Asked for, not done now: the runs of one turn of the event loop are
    // drawn together in one paint, so a burst of replies costs one repaint
    // rather than one per run.
    viewport()->update();
    ScrollToBottom();
}

// One queued scroll serves every run appended before the event loop runs.
void CVoRichEdit::ScrollToBottom()
{
    if (m_scrollQueued)
        return;
    m_scrollQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_scrollQueued = false;
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}
