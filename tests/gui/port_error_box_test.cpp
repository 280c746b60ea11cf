// The port's error boxes: the box's text is the port name and the words of
// the error code, and its detail text the system's reason with a hint.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

#include "app/app_texts.h"
#include "app_fixture.h"
#include "port_holder.h"
#include "pty_pair.h"

namespace {

struct SeenBox {
    QString text;
    QString detail;
    bool shown = false;
};

// Runs action, which should show a modal message box; notes the box's texts
// and presses OK.
SeenBox AnswerBox(const std::function<void()>& action)
{
    SeenBox seen;
    // If action blocks in a box's own event loop, this timer still fires there, so the box can be
    // read and closed from inside the call and action can return.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The texts are copied before the click, as the box may be gone once it closes. The poll
        // stops first, so a later box can't overwrite what was seen.
        seen = {box->text(), box->detailedText(), true};
        poll.stop();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    action();
    // With no box the poll is still running here, and seen keeps shown false, which the callers
    // check before they look at the texts.
    poll.stop();
    return seen;
}

QPushButton* OpenButton(CTavrinView* view)
{
    // The cast is unchecked, so IDC_OPEN has to stay a QPushButton.
    return static_cast<QPushButton*>(view->Control(IDC_OPEN));
}

}  // namespace

class PortErrorBoxTest : public QObject {
    Q_OBJECT
private slots:
    void busyPortNamesItsHolder();
    void missingPortSaysSo();
    void lostPortSaysTheDeviceWentAway();
};

void PortErrorBoxTest::busyPortNamesItsHolder()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    PtyPair pty(PtyMode::Raw);
    QVERIFY(pty.IsOpen());
    PortHolder holder(pty.path);
    QVERIFY(holder.pid() > 0);
    CTavrinView* view = running.View();
    view->m_cbPort.setEditText(QString::fromStdString(pty.path));
    const SeenBox box = AnswerBox([&] { OpenButton(view)->click(); });
    QVERIFY(box.shown);
    QCOMPARE(box.text, QString::fromStdString(pty.path) + QString::fromUtf8(" 串口被占用或是不存在"));
    // The holder is expected by pid and command name: pid 4242 has to appear as "4242 (sleep)".
    QVERIFY2(box.detail.contains(QStringLiteral("%1 (sleep)").arg(holder.pid())), qPrintable(box.detail));
    QVERIFY2(box.detail.contains(QStringLiteral("locked by another program")), qPrintable(box.detail));
    QVERIFY(!view->Connected());
}

void PortErrorBoxTest::missingPortSaysSo()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    view->m_cbPort.setEditText(QStringLiteral("/dev/tavrin-no-such-port"));
    const SeenBox box = AnswerBox([&] { OpenButton(view)->click(); });
    QVERIFY(box.shown);
    QCOMPARE(box.text, QString::fromUtf8("/dev/tavrin-no-such-port 串口被占用或是不存在"));
    // The expected reason comes from strerror at run time, so it follows the C library's wording
    // and locale instead of a fixed English text.
    QVERIFY2(box.detail.contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(box.detail));
    QVERIFY2(box.detail.contains(QStringLiteral("plugged in")), qPrintable(box.detail));
}

void PortErrorBoxTest::lostPortSaysTheDeviceWentAway()
{
    RunningApp running = StartApp();
    QVERIFY(running.app);
    auto pty = std::make_unique<PtyPair>(PtyMode::Raw);
    const QString path = QString::fromStdString(pty->path);
    CTavrinView* view = running.View();
    view->m_cbPort.setEditText(path);
    OpenButton(view)->click();
    QVERIFY(view->Connected());
    const SeenBox box = AnswerBox([&] {
        pty.reset();  // the target's end goes away
        // Waiting here runs the event loop, which lets AnswerBox's timer find the box. By default
        // a timeout returns from this lambda only, and the checks below still run.
        QTRY_VERIFY_WITH_TIMEOUT(!view->Connected(), 10000);
    });
    QVERIFY(box.shown);
    QCOMPARE(box.text, path + QString::fromUtf8(" 串口被占用或是不存在"));
    QVERIFY2(box.detail.contains(QStringLiteral("went away")), qPrintable(box.detail));
}

QTEST_MAIN(PortErrorBoxTest)
#include "port_error_box_test.moc"
