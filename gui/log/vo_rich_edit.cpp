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
    // The log offers no menu of edit commands: the edit keys reach the
    // frame's accelerator table, where nothing handles them.
    setContextMenuPolicy(Qt::PreventContextMenu);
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

CVoRichEdit::~CVoRichEdit()
{
    if (m_holding)
        m_held.endEditBlock();
}

void CVoRichEdit::AppendText(const QString& text)
{
    HoldRuns();
    m_held.movePosition(QTextCursor::End);
    if (!text.isEmpty())
        m_held.insertText(text, m_cfAppend);
    // A caret at the end moves along with text inserted there, which is
    // where every run leaves it. Only a caret the engineer has moved is set
    // again: setting it also lays out and scrolls to it there and then.
    const QTextCursor caret = textCursor();
    if (caret.hasSelection() || caret.position() != m_held.position())
        setTextCursor(m_held);
}

void CVoRichEdit::AppendRun(uint32_t colour, const QString& text)
{
    m_cfAppend.setFontWeight(QFont::Normal);
    m_cfAppend.setFontItalic(false);
    m_cfAppend.setForeground(ColorFromColorRef(colour));
    AppendText(text);
    m_cfAppend = m_cfDefault;
    setCurrentCharFormat(m_cfAppend);
}

// Held runs are shown at most this often. Under a stream of replies the
// event loop turns far more often than a screen shows a new picture, and
// laying out and drawing the log after every run would cost far more than
// taking the runs in.
static constexpr int kShowIntervalMs = 16;

// The text goes into the document at once; what is held back is the work
// the edit control does after each change: the layout of the changed lines
// (deferred by the open edit block), the new scroll range and the paint.
void CVoRichEdit::HoldRuns()
{
    if (m_holding)
        return;
    m_holding = true;
    viewport()->setUpdatesEnabled(false);
    verticalScrollBar()->setUpdatesEnabled(false);
    m_held = QTextCursor(document());
    m_held.beginEditBlock();
    QTimer::singleShot(kShowIntervalMs, this, &CVoRichEdit::ShowHeldRuns);
}

void CVoRichEdit::ShowHeldRuns()
{
    if (!m_holding)
        return;
    m_holding = false;
    m_held.endEditBlock();  // one layout of everything appended meanwhile
    verticalScrollBar()->setUpdatesEnabled(true);
    viewport()->setUpdatesEnabled(true);  // asks for one paint of the whole log
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}
