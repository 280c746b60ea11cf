// The Watch window and its session file: what is saved, and applied.
#include "watch/watch_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#include "elf/output_escape.h"
#include "serial/receive_thread.h"
#include "watch/debug_variable_source.h"
#include "watch/ring_csv.h"
#include "watch/symbol_variable_source.h"
#include "watch/value_edit_delegate.h"
#include "watch/watch_files.h"
#include "watch/watch_writer.h"
#include "watch/watch_window_text.h"

// Builds the session to save from the last one applied, overwritten with the window's present
// state. Fields the window does not set here thus go back to the file as they came.
WatchSession WatchWindow::Session() const
{
    WatchSession s = m_sessionRest;
    s.elfPath = m_elfPath;
    s.items.clear();
    for (int row = 0; row < m_table.Count(); ++row) {
        const WatchTableModel::Row& r = m_table.RowAt(row);
        WatchSessionItem item;
        item.path = r.path;
        item.format = WatchTableModel::FormatName(r.format);
        item.rateHz = r.rateHz;
        item.plotted = r.plotted;
        // An item's unknown fields are kept only where the same position still has the same path.
        // With a, b applied and a, c in the table now, row 0 keeps them and row 1 starts without.
        if (row < static_cast<int>(m_sessionRest.items.size()) && m_sessionRest.items[static_cast<size_t>(row)].path == r.path)
            item.unknown = m_sessionRest.items[static_cast<size_t>(row)].unknown;
        s.items.push_back(item);
    }
    // With no line source the port and line settings stay those of m_sessionRest.
    if (m_lineSource) {
        LineSettings line;
        m_lineSource(&s.port, &line);
        s.baud = line.baudRate;
        s.parity = line.parity == PARITY_ODD ? QStringLiteral("odd") : line.parity == PARITY_EVEN ? QStringLiteral("even")
                                                                                                 : QStringLiteral("none");
        s.stopBits = line.stopBits == STOP_BITS_ONE_HALF ? QStringLiteral("1.5")
                     : line.stopBits == STOP_BITS_TWO    ? QStringLiteral("2")
                                                         : QStringLiteral("1");
    }
    s.bufferSamples = static_cast<int64_t>(m_table.BufferSamples());
    // Whole MiB only: 67,108,864 bytes give 64, and a remainder below one MiB is dropped.
    // ApplySession shifts back by the same 20 bits.
    s.memoryLimitMiB = static_cast<int64_t>(m_table.MemoryLimit() >> 20);
    s.plotWindowS = static_cast<double>(m_plot.Window()) / 1e6;
    s.plotAutoscale = m_plot.Autoscale();
    s.plotYLo = m_plot.YRange().lo;
    s.plotYHi = m_plot.YRange().hi;
    s.windowGeometry = saveGeometry();
    s.splitterState = m_split.saveState();
    return s;
}

// Replaces the window's rows and settings with the session's. An ELF that does not load or a port
// that is open adds a note and the rest still applies, so notes, which may already hold the
// reader's own, must not be null.
void WatchWindow::ApplySession(const WatchSession& given, QStringList* notes)
{
    WatchSession session = given;
    // A preferred ELF wins over the session's, and is put in before the copy to m_sessionRest so
    // both agree.
    if (!m_preferredElf.isEmpty())
        session.elfPath = m_preferredElf;
    m_sessionRest = session;
    m_plot.ClearSeries();
    // The list handed over holds every index, {0, 1, 2} for three rows, so the table is empty
    // before the session's items are added.
    m_table.RemoveRows([&] {
        std::vector<int> all(static_cast<size_t>(m_table.Count()));
        for (int i = 0; i < m_table.Count(); ++i)
            all[static_cast<size_t>(i)] = i;
        return all;
    }());
    // Both limits are set while the table is empty, so the new rows are added under the session's
    // limits.
    m_table.SetBufferSamples(static_cast<size_t>(session.bufferSamples));
    m_table.SetMemoryLimit(static_cast<size_t>(session.memoryLimitMiB) << 20);
    ShowMemory();
    if (!session.elfPath.isEmpty() && QFileInfo(session.elfPath).isFile()) {
        QString error;
        if (LoadElf(session.elfPath, &error) == -1)
            *notes << error;
    } else if (!session.elfPath.isEmpty()) {
        m_elfPath = session.elfPath;  // kept for the next save and a later load
    }
    for (const WatchSessionItem& item : session.items) {
        const int row = m_table.AddPath(item.path, WatchFormatFromName(item.format), item.rateHz);
        if (row < 0)
            break;  // the session's reading has cut the items to the bound and said so
        m_table.MutableRow(row).plotted = item.plotted;
    }
    RefreshPlotSeries();
    // Seconds in the file, microseconds in the plot: 2.5 becomes 2,500,000.
    m_plot.SetWindow(static_cast<int64_t>(session.plotWindowS * 1e6));
    {
        // The list shows the session's window when it offers it, else none.
        const QSignalBlocker quiet(&m_plotWindow);
        // findData gives -1 for a window not in the list, which leaves nothing selected. The
        // blocker keeps this change from signalling as if the user had picked an entry.
        m_plotWindow.setCurrentIndex(m_plotWindow.findData(QVariant::fromValue<qlonglong>(m_plot.Window())));
    }
    if (session.plotAutoscale)
        m_plot.SetAutoscale(true);
    else
        m_plot.SetYRange(session.plotYLo, session.plotYHi);
    // restoreGeometry stands first so that it runs even when the flag is already set; once true,
    // the flag stays true through a later failure.
    if (!session.windowGeometry.isEmpty())
        m_geometryRestored = restoreGeometry(session.windowGeometry) || m_geometryRestored;
    if (m_lineTarget) {
        LineSettings line;
        // A rate of 0, below 0 or above UINT32_MAX, such as 4294967296, would not survive the
        // cast, so the default of LineSettings stays; 115200 is taken as it is.
        line.baudRate = session.baud > 0 && session.baud <= UINT32_MAX ? static_cast<uint32_t>(session.baud) : line.baudRate;
        line.parity = session.parity == QLatin1String("odd")    ? PARITY_ODD
                      : session.parity == QLatin1String("even") ? PARITY_EVEN
                                                                : PARITY_NONE;
        line.stopBits = session.stopBits == QLatin1String("1.5") ? STOP_BITS_ONE_HALF
                        : session.stopBits == QLatin1String("2") ? STOP_BITS_TWO
                                                                  : STOP_BITS_ONE;
        if (m_lineTarget(session.port, line) == -1)
            *notes << tr("The port is open, so the main form keeps its port and line settings.");
    }
    if (!session.splitterState.isEmpty())
        m_split.restoreState(session.splitterState);
    if (!notes->isEmpty())
        ShowStatus(notes->join(QLatin1Char(' ')));
}

int WatchWindow::SaveSessionFile(const QString& file, QString* error) const
{
    return SaveWatchSession(file, Session(), error);
}

// The file is read into a local session, so one that fails to load leaves the rows and settings as
// they were.
int WatchWindow::OpenSessionFile(const QString& file, QStringList* notes, QString* error)
{
    WatchSession session;
    if (LoadWatchSession(file, &session, notes, error) == -1) {
        ShowStatus(*error);
        return -1;
    }
    ApplySession(session, notes);
    return 0;
}

// Returns 0 when the session was applied or there is none yet, and -1 only when a file exists but
// cannot be read. Without an applied session the preferred ELF is loaded here, as ApplySession did
// not run to do it.
int WatchWindow::OpenLastSession(QStringList* notes)
{
    const QString file = LastSessionFile();
    if (!QFileInfo::exists(file)) {
        if (!m_preferredElf.isEmpty()) {
            QString error;
            if (LoadElf(m_preferredElf, &error) == -1)
                ShowStatus(error);
        }
        return 0;
    }
    QString error;
    if (OpenSessionFile(file, notes, &error) == 0)
        return 0;
    const QString bad = file + QStringLiteral(".bad");
    // QFile::rename does not overwrite, so an earlier .bad file has to go first.
    QFile::remove(bad);
    // Moving the file aside matters because closeEvent saves to the same name and would replace
    // its contents.
    const bool kept = QFile::rename(file, bad);
    ShowStatus(kept ? tr("The last session could not be read (%1); it is kept as %2.").arg(error, bad)
                    : tr("The last session could not be read (%1), nor kept aside.").arg(error));
    if (!m_preferredElf.isEmpty() && LoadElf(m_preferredElf, &error) == -1)
        ShowStatus(error);
    return -1;
}

QString WatchWindow::LastSessionFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/watch-session.json");
}

void WatchWindow::closeEvent(QCloseEvent* event)
{
    // On the first run the configuration folder may not exist, and saving needs it.
    QDir().mkpath(QFileInfo(LastSessionFile()).path());
    QString error;
    SaveSessionFile(LastSessionFile(), &error);
    // The window closes whether or not the save succeeded.
    event->accept();
}
