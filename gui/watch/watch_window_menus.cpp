// The Watch window's menus, toolbars, dialogs and the table's context menu.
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

namespace {

// The choices of the plot's time window, with widths in microseconds. CreateMenus selects the
// default by index, so a new entry placed before 10 s must move that index too.
const struct {
    const char* text;
    int64_t us;
} kPlotWindows[] = {
    {"1 s", 1000000LL}, {"10 s", 10000000LL}, {"1 min", 60000000LL}, {"10 min", 600000000LL}, {"1 h", 3600000000LL},
};

}  // namespace

// Called once from the constructor, after the widgets are placed. Dialog actions treat an empty
// path as a cancel and do nothing.
void WatchWindow::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("Open &ELF file..."), this, [this] {
        const QString path = ChooseFile(FileDialog::OpenElf);
        QString error;
        // Only a failure is shown here, since LoadElf writes its own status line on success.
        if (!path.isEmpty() && LoadElf(path, &error) == -1)
            ShowStatus(error);
    });
    file->addAction(tr("&Open session..."), this, [this] {
        const QString path = ChooseFile(FileDialog::OpenSession);
        QStringList notes;
        QString error;
        if (!path.isEmpty() && OpenSessionFile(path, &notes, &error) == -1)
            ShowStatus(error);
    });
    file->addAction(tr("&Save session..."), this, [this] {
        const QString path = ChooseFile(FileDialog::SaveSession);
        QString error;
        if (!path.isEmpty())
            ShowStatus(SaveSessionFile(path, &error) == 0 ? tr("Session saved to %1.").arg(path) : error);
    });
    QAction* exportCsv = file->addAction(tr("&Export samples to CSV..."), this, &WatchWindow::AskExportCsv);
    file->addSeparator();
    file->addAction(tr("&Close"), this, &QWidget::close);

    QToolBar* watchBar = addToolBar(tr("Watch"));
    // QMainWindow saves and restores toolbar positions by object name, so changing this name would
    // make a saved layout miss the bar.
    watchBar->setObjectName(QStringLiteral("WatchBar"));
    QAction* start = watchBar->addAction(tr("Start"));
    start->setShortcut(Qt::Key_F5);
    connect(start, &QAction::triggered, this, [this] {
        QString error;
        // Goes through ShowStartRefusal and not ShowStatus, so that the message can be taken down
        // once the port is open.
        if (StartSampling(&error) == -1)
            ShowStartRefusal(error);
    });
    QAction* stop = watchBar->addAction(tr("Stop"));
    stop->setShortcut(Qt::SHIFT | Qt::Key_F5);
    connect(stop, &QAction::triggered, this, &WatchWindow::StopSampling);
    QAction* record = watchBar->addAction(tr("Record..."));
    connect(record, &QAction::triggered, this, [this] {
        // The same button starts and stops: while a recording exists it ends it without asking for
        // a file.
        if (m_recording) {
            StopRecording();
            return;
        }
        const QString path = ChooseFile(FileDialog::Record);
        QString error;
        if (!path.isEmpty() && StartRecording(path, &error) == -1)
            ShowStatus(error);
    });
    watchBar->addAction(exportCsv);
    // The toolbar shows the icon text, while the File menu keeps the longer text of the same
    // action.
    exportCsv->setIconText(tr("Export..."));
    QAction* reset = watchBar->addAction(tr("Reset statistics"));
    reset->setObjectName(QStringLiteral("ResetStatistics"));
    connect(reset, &QAction::triggered, this, &WatchWindow::ResetStatistics);

    QToolBar* plotBar = addToolBar(tr("Plot"));
    plotBar->setObjectName(QStringLiteral("PlotBar"));
    for (const auto& w : kPlotWindows)
        m_plotWindow.addItem(tr(w.text), QVariant::fromValue<qlonglong>(w.us));
    // Index 1 is the 10 s entry.
    m_plotWindow.setCurrentIndex(1);
    m_plotWindow.setObjectName(QStringLiteral("PlotWindowList"));
    plotBar->addWidget(new QLabel(tr("Window "), this));
    plotBar->addWidget(&m_plotWindow);
    connect(&m_plotWindow, &QComboBox::currentIndexChanged, this,
            [this] { m_plot.SetWindow(m_plotWindow.currentData().toLongLong()); });
    QAction* pause = plotBar->addAction(tr("Pause"));
    pause->setCheckable(true);
    connect(pause, &QAction::toggled, &m_plot, &PlotWidget::SetPaused);
    QAction* autoscale = plotBar->addAction(tr("Autoscale"));
    autoscale->setCheckable(true);
    // Checked before the connection below is made, so this does not call SetAutoscale.
    autoscale->setChecked(true);
    connect(autoscale, &QAction::toggled, &m_plot, &PlotWidget::SetAutoscale);
    // The plot changes its own pause and autoscale state on mouse gestures, and the buttons must
    // follow. The blockers keep setChecked from emitting toggled, which would send the state
    // straight back to the plot as if the user had pressed the button.
    connect(&m_plot, &PlotWidget::ViewChanged, this, [this, pause, autoscale] {
        const QSignalBlocker a(pause);
        const QSignalBlocker b(autoscale);
        pause->setChecked(m_plot.Paused());
        autoscale->setChecked(m_plot.Autoscale());
    });

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("Keys"), this, &WatchWindow::ShowKeys);
}

// The list is written by hand and not derived from the actions, so a changed shortcut or gesture
// has to be changed here as well. Both columns are escaped because they are put into an HTML
// table.
QString WatchWindow::KeysText()
{
    static const char* const kKeys[][2] = {
        {"F5", "Start sampling"},
        {"Shift+F5", "Stop sampling"},
        {"F2 or double-click", "Edit the value of the current row; Enter writes it, Esc leaves it"},
        {"Delete", "Remove the selected rows"},
        {"Right-click a row", "Format, rate, plot, move or remove the selected rows"},
        {"Enter or double-click", "In the variables tree: watch the selected variables"},
        {"Drag", "From the variables tree onto the table: watch them"},
        {"Wheel", "On the plot: zoom time around the mouse"},
        {"Ctrl+wheel", "On the plot: zoom the value axis (autoscale ends)"},
        {"Shift+wheel or drag", "On the plot: pan in time (the plot stops following)"},
        {"Double-click", "On the plot: follow the newest samples again, autoscaled"},
    };
    QString text = QStringLiteral("<table cellspacing=\"4\">");
    for (const auto& entry : kKeys)
        text += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                    .arg(tr(entry[0]).toHtmlEscaped(), tr(entry[1]).toHtmlEscaped());
    return text + QStringLiteral("</table>");
}

// The box is not modal, so sampling can be watched and controlled while it is open. It deletes
// itself when closed, which is why no pointer to it is kept.
void WatchWindow::ShowKeys()
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Keys"), KeysText(), QMessageBox::Close, this);
    box->setObjectName(QStringLiteral("WatchKeys"));
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

QString WatchWindow::SuggestedPath(FileDialog kind) const
{
    switch (kind) {
    case FileDialog::SaveSession:
        return SuggestedFile(m_elfPath, QStringLiteral("session"), QStringLiteral("json"));
    case FileDialog::Record:
        return SuggestedFile(m_elfPath, QStringLiteral("recording"), QStringLiteral("csv"));
    case FileDialog::Export:
        return SuggestedFile(m_elfPath, QStringLiteral("samples"), QStringLiteral("csv"));
    case FileDialog::OpenElf:
    case FileDialog::OpenSession:
        break;
    }
    // With /work/fw.elf loaded, an open dialog starts in /work; with no ELF file the suggestion is
    // empty and the file dialog picks its own folder.
    return m_elfPath.isEmpty() ? QString() : QFileInfo(m_elfPath).absolutePath();
}

// What is saved gets its extension when the name typed has none.
QString WatchWindow::ChooseFile(FileDialog kind)
{
    QString caption;
    QString filter;
    QString suffix;
    // Saving is the default and the two open kinds turn it off; this decides both which dialog is
    // used and whether a suffix is added.
    bool save = true;
    switch (kind) {
    case FileDialog::OpenElf:
        caption = tr("Open ELF file");
        save = false;
        break;
    case FileDialog::OpenSession:
        caption = tr("Open session");
        filter = tr("Sessions (*.json)");
        save = false;
        break;
    case FileDialog::SaveSession:
        caption = tr("Save session");
        filter = tr("Sessions (*.json)");
        suffix = QStringLiteral("json");
        break;
    case FileDialog::Record:
        caption = tr("Record to");
        filter = tr("CSV (*.csv)");
        suffix = QStringLiteral("csv");
        break;
    case FileDialog::Export:
        caption = tr("Export samples to");
        filter = tr("CSV (*.csv)");
        suffix = QStringLiteral("csv");
        break;
    }
    const QString suggested = SuggestedPath(kind);
    QString path;
    // A chooser set from outside replaces the dialog, but its answer still gets the default suffix
    // below, just as a typed name would.
    if (m_chooseFile)
        path = m_chooseFile(kind, suggested, filter);
    else if (save)
        path = QFileDialog::getSaveFileName(this, caption, suggested, filter);
    else
        path = QFileDialog::getOpenFileName(this, caption, suggested, filter);
    return save ? WithDefaultSuffix(path, suffix) : path;
}

// The rows come in the order the selection model lists them, which need not be top to bottom. With
// nothing fully selected the current cell's row is used, so the menu still works after plain
// keyboard movement.
std::vector<int> WatchWindow::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_tableView.selectionModel()->selectedRows())
        rows.push_back(index.row());
    if (rows.empty() && m_tableView.currentIndex().isValid())
        rows.push_back(m_tableView.currentIndex().row());
    return rows;
}

void WatchWindow::ShowTableMenu(const QPoint& at)
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    QMenu menu(this);
    FillTableMenu(&menu, rows);
    // Blocks in a nested event loop until the menu closes, so the menu can live on the stack;
    // queued samples and timers go on being handled meanwhile.
    menu.exec(m_tableView.viewport()->mapToGlobal(at));
}

// Each action copies the row numbers it needs, so it does not depend on the caller's vector or on
// the selection when it is triggered. The numbers are those at the time the menu was filled.
void WatchWindow::FillTableMenu(QMenu* menu, const std::vector<int>& rows)
{
    // QMenu does not show its actions' tool tips by default, and the reasons for a refused plot
    // are given in one.
    menu->setToolTipsVisible(true);
    QMenu* formats = menu->addMenu(tr("Format"));
    for (const QString& name : WatchFormatNames()) {
        formats->addAction(name, this, [this, rows, name] {
            for (int row : rows)
                m_table.SetFormat(row, WatchFormatFromName(name));
        });
    }
    menu->addAction(tr("Rate..."), this, [this, rows] {
        bool ok = false;
        // Starts from the first row's rate, whatever the others have, and gives the entered one to
        // all of them; the dialog limits it to 0.01 to 100000 with two decimals.
        const double hz = QInputDialog::getDouble(this, tr("Rate"), tr("Samples per second:"),
                                                  m_table.RowAt(rows.front()).rateHz, 0.01, 100000, 2, &ok);
        if (ok) {
            for (int row : rows)
                m_table.SetRate(row, hz);
        }
    });
    // Only rows with a number go on the plot; the others are left as they are.
    std::vector<int> plottable;
    QStringList refusals;
    for (int row : rows) {
        const QString refusal = m_table.PlotRefusal(row);
        if (refusal.isEmpty())
            plottable.push_back(row);
        else
            refusals << refusal;
    }
    QAction* plot = menu->addAction(tr("Plot / unplot"), this, [this, plottable] {
        // Each row flips its own flag: of two rows where only the first is plotted, only the
        // second is afterwards.
        for (int row : plottable)
            m_table.MutableRow(row).plotted = !m_table.RowAt(row).plotted;
        RefreshPlotSeries();
    });
    // In a mixed selection the action stays enabled for the rows that can be plotted, and the tool
    // tip says why the others cannot.
    plot->setEnabled(!plottable.empty());
    plot->setToolTip(refusals.join(QLatin1Char('\n')));
    menu->addAction(tr("Move up"), this, [this, rows] {
        // Only the first listed row moves, even when several are selected, and row 0 has nowhere
        // to go. The plot is rebuilt because its colours follow row positions.
        if (rows.front() > 0)
            m_table.MoveRowTo(rows.front(), rows.front() - 1);
        RefreshPlotSeries();
    });
    menu->addAction(tr("Move down"), this, [this, rows] {
        m_table.MoveRowTo(rows.front(), rows.front() + 1);
        RefreshPlotSeries();
    });
    menu->addAction(tr("Remove"), this, [this, rows] {
        // As with the Delete key, the plot lets go of the rings before the rows that own them are
        // removed.
        m_plot.ClearSeries();
        m_table.RemoveRows(rows);
        RefreshPlotSeries();
    });
}
