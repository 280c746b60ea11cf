#include "app_fixture.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

RunningApp StartApp(QSize screen)
{
    RunningApp running{std::make_unique<CTavrinApp>()};
    if (running.app->InitInstance(screen) != 0)
        return {};
    // No test may wait on a real file dialog: File > Open is cancelled unless
    // a test says which file to pick.
    running.View()->m_chooseElfFile = [](QWidget*) { return QString(); };
    CMainFrame* frame = running.app->MainFrame();
    frame->activateWindow();
    if (!QTest::qWaitForWindowActive(frame))
        return {};
    return running;
}

QString LogText(const CVoRichEdit& log)
{
    return log.document()->toPlainText();
}

QColor LogColourAt(const CVoRichEdit& log, int position)
{
    // A cursor's format is that of the character before it.
    QTextCursor cursor(log.document());
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color();
}
