// The desktop program against the board variant of the demo firmware on
// QEMU: the board's ELF opened, QEMU's terminal typed into the port list,
// and a double-click answered by the firmware's own responder.
#include <QAction>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include "app_fixture.h"
#include "qemu_board.h"

namespace {

int RowNamed(const SymbolListModel& model, const char* name)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.NameText(row) == name)
            return row;
    return -1;
}

void DoubleClickRow(CTavrinView* view, int row)
{
    QTableView& list = view->m_symbolList;
    const QModelIndex index = list.model()->index(row, 0);
    list.scrollTo(index);
    const QPoint at = list.visualRect(index).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
}

// The value behind the last ",= 0x" of the log.
uint32_t LastValue(const QString& log)
{
    const int at = log.lastIndexOf(QStringLiteral(",= 0x"));
    return at < 0 ? 0 : log.mid(at + 5, 8).toUInt(nullptr, 16);
}

}  // namespace

class QemuGuiTest : public QObject {
    Q_OBJECT

private slots:
    void doubleClicksAreAnsweredByTheFirmware();
};

void QemuGuiTest::doubleClicksAreAnsweredByTheFirmware()
{
    QemuBoard board;
    QVERIFY2(board.Start(BoardElfPath()) == 0, board.Error().c_str());
    RunningApp running = StartApp();
    QVERIFY(running.app);
    CTavrinView* view = running.View();
    view->m_cbPort.setEditText(QString::fromStdString(board.Port()));
    static_cast<QPushButton*>(view->Control(IDC_OPEN))->click();
    QVERIFY(view->Connected());
    const QString elf = QString::fromStdString(BoardElfPath());
    view->m_chooseElfFile = [elf](QWidget*) { return elf; };
    running.Frame()->m_wndToolBar->actions().first()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!view->ElfLoader().Busy(), 10000);  // the symbols load off the GUI thread

    const int signature = RowNamed(view->SymbolModel(), "boot_signature");
    QVERIFY(signature >= 0);
    const QString line = QStringLiteral("boot_signature(4) = 0x%1")
                             .arg(view->SymbolModel().data(view->SymbolModel().index(signature, 1)).toString().mid(2));
    DoubleClickRow(view, signature);
    QTRY_COMPARE_WITH_TIMEOUT(LogAfterBuildLine(view->m_log), line + QStringLiteral(",= 0xC0DEFEED\n"), 10000);

    // Two reads of tick_count, a quarter of a second apart: the firmware's
    // SysTick moved it, and by no more than 1 kHz allows in the time from
    // the first click to the second answer. (An emulator starved of the
    // host's processors merges ticks, so fewer than 250 is no fault here;
    // the rate itself is measured by qemu_tick_test, run alone.)
    const int tick = RowNamed(view->SymbolModel(), "tick_count");
    QVERIFY(tick >= 0);
    QElapsedTimer sinceFirstClick;
    sinceFirstClick.start();
    DoubleClickRow(view, tick);
    QTRY_VERIFY_WITH_TIMEOUT(LogAfterBuildLine(view->m_log).count(QStringLiteral(",= 0x")) == 2, 10000);
    const uint32_t first = LastValue(LogAfterBuildLine(view->m_log));
    QTest::qWait(250);
    DoubleClickRow(view, tick);
    QTRY_VERIFY_WITH_TIMEOUT(LogAfterBuildLine(view->m_log).count(QStringLiteral(",= 0x")) == 3, 10000);
    const uint32_t second = LastValue(LogAfterBuildLine(view->m_log));
    const qint64 atMostMs = sinceFirstClick.elapsed();
    QVERIFY2(second > first && second - first <= atMostMs * 11 / 10 + 2,
             qPrintable(QStringLiteral("tick_count %1, then %2, within %3 ms").arg(first).arg(second).arg(atMostMs)));
}

QTEST_MAIN(QemuGuiTest)
#include "qemu_gui_test.moc"
