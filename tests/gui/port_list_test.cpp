// The port list: a control of the form's fixed size whose pop-up list shows
// long Linux device paths whole, with the full path in each entry's tooltip.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app_fixture.h"
#include "pty_pair.h"
#include "view/dialog_units.h"
#include "view/form_controls.h"

class PortListTest : public QObject {
    Q_OBJECT
private slots:
    void popupShowsTheLongestPathWhole();
    void toolTipsGiveTheFullPath();
};

namespace {

// A by-id style name, as udev makes for a USB adapter, leading to a pty.
struct LinkedPort {
    QTemporaryDir dir;
    PtyPair pty{PtyMode::Raw};
    QString link;

    LinkedPort()
    {
        QDir(dir.path()).mkpath(QStringLiteral("serial/by-id"));
        link = dir.path() + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        if (!QFile::link(QString::fromStdString(pty.path), link))
            link.clear();
    }
};

int FormWidthOfPortList()
{
    return DialogUnitsToPixels(FormControlNamed("IDC_COM_PORT").dialogUnits, FormBaseUnits()).width();
}

}  // namespace

void PortListTest::popupShowsTheLongestPathWhole()
{
    LinkedPort port;
    QVERIFY(!port.link.isEmpty());
    CommandLineInfo commandLine;
    commandLine.port = port.link;
    RunningApp running = StartApp(QSize(), commandLine);
    QVERIFY(running.app);
    QComboBox& list = running.View()->m_cbPort;
    QCOMPARE(list.itemText(0), port.link);
    QCOMPARE(list.width(), FormWidthOfPortList());

    int widest = 0;
    for (int i = 0; i < list.count(); ++i)
        widest = qMax(widest, list.view()->fontMetrics().horizontalAdvance(list.itemText(i)));
    QVERIFY(widest > list.width());  // else the case shows nothing

    list.showPopup();
    QWidget* popup = list.view()->window();
    QTRY_VERIFY(popup->isVisible());
    const QRect item = list.view()->visualRect(list.model()->index(0, 0));
    QVERIFY2(list.view()->viewport()->width() >= widest,
             qPrintable(QStringLiteral("pop-up %1 px for a %2 px path").arg(list.view()->viewport()->width()).arg(widest)));
    QVERIFY(item.width() >= widest);
    list.hidePopup();
    QCOMPARE(list.width(), FormWidthOfPortList());
}

void PortListTest::toolTipsGiveTheFullPath()
{
    LinkedPort port;
    QVERIFY(!port.link.isEmpty());
    CommandLineInfo commandLine;
    commandLine.port = port.link;
    RunningApp running = StartApp(QSize(), commandLine);
    QVERIFY(running.app);
    QComboBox& list = running.View()->m_cbPort;
    const QString tip = list.itemData(0, Qt::ToolTipRole).toString();
    QCOMPARE(tip.section(QLatin1Char('\n'), 0, 0), port.link);
    QCOMPARE(tip.section(QLatin1Char('\n'), 1, 1), QStringLiteral("→ ") + QString::fromStdString(port.pty.path));
    QCOMPARE(list.toolTip(), tip);

    // Every discovered entry starts with its own full path.
    for (int i = 1; i < list.count(); ++i)
        QCOMPARE(list.itemData(i, Qt::ToolTipRole).toString().section(QLatin1Char('\n'), 0, 0), list.itemText(i));

    // A typed name is no entry: the closed control shows no entry's tip.
    list.setEditText(QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(list.toolTip(), QString());
    list.setCurrentIndex(0);
    QCOMPARE(list.toolTip(), tip);
}

QTEST_MAIN(PortListTest)
#include "port_list_test.moc"
