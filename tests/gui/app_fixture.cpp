#include "app_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

RunningApp StartApp(QSize screen, const CommandLineInfo& commandLine)
{
    RunningApp running{std::make_unique<CTavrinApp>()};
    if (running.app->InitInstance(screen, commandLine) != 0)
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

QString AnswerMessageBox(const std::function<void()>& action)
{
    QString seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = box->windowTitle() + QLatin1Char('|') + box->text();
        poll.stop();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

QString LogAfterBuildLine(const CVoRichEdit& log)
{
    return LogText(log).section(QLatin1Char('\n'), 1);
}
