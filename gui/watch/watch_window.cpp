/*
 * Builds the window around the variables pane, the watch table and the plot, and keeps the three
 * in step with one ELF file. Loading a file swaps the pane's source and makes the table resolve
 * its paths again; a change on disk goes through a delay timer to the same load. Row changes in
 * the table model drive both the sampler's items and the plot's redraw through signals wired once
 * in the constructor. The plot holds plain pointers to the sample rings owned by the table's rows,
 * so code that removes rows must clear the plot's series first and rebuild them afterwards.
 */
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

// The event handler compares the shown refusal with this exact text to tell whether it concerns
// the port, so whoever refuses for that reason must take the wording from here.
QString WatchRefusalWithoutPort()
{
    return QObject::tr("Open the port on the main form first: the Watch window samples over its connection.");
}

ValueFormat WatchFormatFromName(const QString& name)
{
    // The result of the parse is not looked at: Typed stands whenever ParseValueFormat writes
    // nothing.
    ValueFormat format = ValueFormat::Typed;
    ParseValueFormat(name.toLatin1().constData(), &format);
    return format;
}

WatchWindow::WatchWindow(QWidget* parent) : QMainWindow(parent, Qt::Window)
{
    setWindowTitle(tr("Tavrin Watch"));
    setObjectName(QStringLiteral("WatchWindow"));
    setAcceptDrops(true);
    m_tableView.setModel(&m_table);
    m_tableView.setAccessibleName(tr("Watch table"));
    m_plot.setAccessibleName(tr("Plot"));
    m_tableView.setItemDelegateForColumn(WatchTableModel::ValueColumn, new ValueEditDelegate(&m_tableView));
    m_tableView.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The writer asks for the link through the lambda at the time it needs it, so a connection set
    // or replaced after construction is picked up.
    auto* writer = new WatchWriter(m_table, [this] { return m_link; }, &m_table);  // goes with the table
    connect(writer, &WatchWriter::Finished, this, [this](int, bool, const QString& message) { ShowStatus(message); });
    m_tableView.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView.setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView.verticalHeader()->setDefaultSectionSize(m_tableView.fontMetrics().height() + 6);
    m_tableView.horizontalHeader()->setStretchLastSection(true);
    m_tableView.setContextMenuPolicy(Qt::CustomContextMenu);
    // The Delete key is caught in eventFilter rather than by a shortcut, so it acts only when the
    // table itself gets the key.
    m_tableView.installEventFilter(this);
    m_tableView.viewport()->setAcceptDrops(false);  // drops land on the window

    m_rightSplit.setOrientation(Qt::Vertical);
    m_rightSplit.addWidget(&m_tableView);
    m_rightSplit.addWidget(&m_plot);
    m_split.addWidget(&m_pane);
    m_split.addWidget(&m_rightSplit);
    // Only the right side, index 1, is given a stretch factor, so it takes the extra width when
    // the window grows.
    m_split.setStretchFactor(1, 3);
    setCentralWidget(&m_split);
    statusBar()->addWidget(&m_status, 1);
    statusBar()->addPermanentWidget(&m_memory);
    statusBar()->addPermanentWidget(&m_samplerState);
    m_memoryTick.setInterval(1000);
    connect(&m_memoryTick, &QTimer::timeout, this, &WatchWindow::ShowMemory);
    // The count of dropped replies goes on rising while the state stays.
    connect(&m_memoryTick, &QTimer::timeout, this, [this] {
        if (m_sampler && m_sampler->Running() && m_sampler->State() == SamplerState::BadChecksums)
            ShowSamplerState(SamplerState::BadChecksums, QString());
    });
    m_memoryTick.start();
    ShowMemory();
    m_samplerState.setText(tr("Stopped"));
    m_recordTick.setInterval(1000);
    connect(&m_recordTick, &QTimer::timeout, this, &WatchWindow::ShowRecording);
    m_recordError.setObjectName(QStringLiteral("RecordError"));
    m_recordError.setStyleSheet(QStringLiteral("color: #c00000;"));
    // Rich text lets the label carry a link; activating it calls ShowRecordError with an empty
    // text, which is how the user dismisses the failure.
    m_recordError.setTextFormat(Qt::RichText);
    m_recordError.hide();
    statusBar()->addWidget(&m_recordError);
    connect(&m_recordError, &QLabel::linkActivated, this, [this] { ShowRecordError(QString()); });
    // The live watch follows the rows: what comes, goes, changes rate or
    // moves to a new address is sampled so from its next slot on.
    connect(&m_table, &QAbstractItemModel::rowsRemoved, this, &WatchWindow::SyncItems);
    connect(&m_table, &QAbstractItemModel::modelReset, this, &WatchWindow::SyncItems);
    // This signal comes with the table's sample flushes as well as with edits, so SyncItems runs
    // many times a second while sampling and has to stay cheap when nothing relevant changed.
    connect(&m_table, &QAbstractItemModel::dataChanged, this, &WatchWindow::SyncItems);
    // The model gives the first and last new row inclusive: first 3 and last 5 make 5 - 3 + 1 = 3
    // rows in the message.
    connect(&m_table, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        SyncItems();
        if (m_recording)
            ShowStatus(last == first ? tr("A row was added: it joins the next recording.")
                                     : tr("%1 rows were added: they join the next recording.").arg(last - first + 1));
    });
    // A move does not need SyncItems, because sampler items are kept by row id and not by
    // position.
    connect(&m_table, &QAbstractItemModel::rowsMoved, this, [this] {
        if (m_recording)
            ShowStatus(tr("The recording keeps its columns' order; the new order is the next recording's."));
    });
    CreateMenus();
    resize(1200, 760);

    // Each change restarts this single shot, so the reload waits for 500 ms of quiet: changes at
    // 0, 200 and 450 ms lead to one reload at about 950 ms.
    m_reloadDelay.setSingleShot(true);
    m_reloadDelay.setInterval(500);
    connect(&m_reloadDelay, &QTimer::timeout, this, &WatchWindow::ReloadElf);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &WatchWindow::OnElfChanged);
    connect(&m_pane, &VariablesPane::AddRequested, this, &WatchWindow::AddPaths);
    connect(&m_tableView, &QWidget::customContextMenuRequested, this, &WatchWindow::ShowTableMenu);
    // The plot redraws with the table's flushes, so it too stays near 30 a second.
    connect(&m_table, &QAbstractItemModel::dataChanged, &m_plot, qOverload<>(&QWidget::update));
    ShowStatus(tr("No ELF file loaded."));
}

// Sampling ends before the recording does, as the recording is fed by the sampler.
WatchWindow::~WatchWindow()
{
    EndSampler();
    StopRecording();
    // The plot reads the table's rings; it lets go of them first.
    m_plot.ClearSeries();
}

void WatchWindow::ShowMemory()
{
    // Divides by 2^20 and keeps one decimal, so 1572864 bytes read as 1.5.
    const auto mib = [](size_t bytes) { return QString::number(static_cast<double>(bytes) / (1 << 20), 'f', 1); };
    m_memory.setText(tr("Samples: %1 of %2 MiB").arg(mib(m_table.MemoryUsed()), mib(m_table.MemoryLimit())));
}

void WatchWindow::ShowStatus(const QString& text)
{
    m_status.setText(text);
}

// Remembers the text as well as showing it, so that ClearStartRefusal can later tell whether the
// status line still holds this refusal.
void WatchWindow::ShowStartRefusal(const QString& text)
{
    m_startRefusal = text;
    ShowStatus(text);
}

void WatchWindow::ClearStartRefusal()
{
    // The line is emptied only if the refusal is still on it; a newer message that has replaced it
    // stays.
    if (!m_startRefusal.isEmpty() && m_status.text() == m_startRefusal)
        ShowStatus(QString());
    m_startRefusal.clear();
}

// "Open the port first" no longer applies once the port is open: it goes when
// the user comes back to the window with the port open, or at the next start.
bool WatchWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && !m_startRefusal.isEmpty() && m_link && m_link->IsOpen() &&
        m_startRefusal == WatchRefusalWithoutPort())
        ClearStartRefusal();
    return QMainWindow::event(event);
}

// The new source is loaded before any member is touched, so a failure leaves the old file, its
// watch and the resolved rows as they were. ReloadElf passes m_elfPath itself as the path, which
// works because assigning a string to itself changes nothing.
int WatchWindow::LoadElf(const QString& path, QString* error)
{
    std::unique_ptr<VariableSource> source = LoadVariableSource(path, error);
    if (!source)
        return -1;
    const auto* debug = dynamic_cast<const DebugVariableSource*>(source.get());
    // QFileSystemWatcher warns when given an empty list, hence the check; only the current ELF
    // file is meant to be watched.
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    m_elfPath = path;
    m_watcher.addPath(path);
    if (debug != nullptr) {
        m_info = &debug->Info();
        // With debug information there is no need for the lookup by symbol, and dropping it also
        // drops its pointer into the previous source.
        m_table.SetSymbolLookup(nullptr);
    } else {
        m_info = nullptr;
        // The cast relies on LoadVariableSource returning one of just two kinds: what is not a
        // DebugVariableSource is taken to be a SymbolVariableSource.
        auto* symbols = static_cast<const SymbolVariableSource*>(source.get());
        // The lookup keeps a plain pointer to the source, which is handed to the pane's model
        // below. It must therefore be replaced before that model gets another source, as both
        // branches here do. The search is linear and the first of several equal names wins; the
        // outputs are written only on a match.
        m_table.SetSymbolLookup([symbols](const std::string& name, uint32_t* address, uint32_t* size) {
            for (uint32_t i = 0; i < symbols->TopCount(); ++i) {
                if (symbols->TopName(i) == name) {
                    const VariableNode node = symbols->Top(i);
                    *address = node.address;
                    *size = node.size;
                    return true;
                }
            }
            return false;
        });
    }
    m_table.SetReadOnlyRanges(ReadOnlyRanges(path));
    // The table re-resolves against the new index before the old one goes.
    m_table.SetDebugInfo(m_info);
    m_pane.Model().SetSource(std::move(source));
    int missing = 0;
    for (int row = 0; row < m_table.Count(); ++row)
        missing += !m_table.RowAt(row).resolved;
    ShowStatus(tr("%1: %2 entries%3")
                   .arg(QFileInfo(path).fileName())
                   .arg(m_pane.Model().rowCount())
                   .arg(missing ? tr("; %1 watched paths no longer resolve").arg(missing) : QString()));
    return 0;
}

// Only restarts the delay; the file may still be half written when this signal comes.
void WatchWindow::OnElfChanged()
{
    // Some tools replace the file: the watch on the old one is gone.
    if (!m_watcher.files().contains(m_elfPath) && QFileInfo::exists(m_elfPath))
        m_watcher.addPath(m_elfPath);
    m_reloadDelay.start();
}

void WatchWindow::ReloadElf()
{
    if (m_elfPath.isEmpty())
        return;
    QString error;
    if (LoadElf(m_elfPath, &error) == -1) {
        // LoadElf has changed nothing in this case, so the window goes on with the previous
        // build's variables, and a later write to the file triggers another try.
        ShowStatus(tr("%1 changed but cannot be read: %2").arg(m_elfPath, error));
        return;
    }
    // The old build's values say nothing of the new one.
    ResetStatistics();
    int missing = 0;
    for (int row = 0; row < m_table.Count(); ++row)
        missing += !m_table.RowAt(row).resolved;
    // Replaces the status text LoadElf has just set, so the user sees that this was a reload and
    // how many rows lost their variable.
    ShowStatus(tr("%1 was rebuilt and reloaded%2")
                   .arg(QFileInfo(m_elfPath).fileName(),
                        missing ? tr("; %1 watched paths no longer resolve and are marked").arg(missing) : QString()));
    emit ElfReloaded(missing);
}

// Stops at the first path the table refuses for being full; those added before it stay, and the
// ones after it are not tried.
void WatchWindow::AddPaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (m_table.AddPath(path) < 0) {
            ShowStatus(tr("The table holds at most %1 rows; %2 was not added.")
                           .arg(kMaxWatchRows)
                           .arg(QString::fromStdString(Escaped(path.toStdString().c_str()))));
            break;
        }
    }
}

void WatchWindow::AddSample(int row, int64_t us, const uint8_t* bytes, size_t count)
{
    m_table.AddSample(row, us, bytes, count);
}

// Sets only the row's wish to be plotted and leaves it to RefreshPlotSeries whether the row can be
// drawn. A row out of range is ignored.
void WatchWindow::SetPlotted(int row, bool plotted)
{
    if (row < 0 || row >= m_table.Count())
        return;
    m_table.MutableRow(row).plotted = plotted;
    RefreshPlotSeries();
}

// Rebuilds the whole plot from the rows' flags, so it can be called after any add, removal or
// move. Colours come from the row's position, so a moved row may change colour; a plotId of 0
// marks a row that is not drawn.
void WatchWindow::RefreshPlotSeries()
{
    m_plot.ClearSeries();
    for (int row = 0; row < m_table.Count(); ++row) {
        WatchTableModel::Row& r = m_table.MutableRow(row);
        // A row without a number (a struct, or a path that no longer
        // resolves) keeps its wish to be plotted but draws nothing.
        const bool drawn = r.plotted && m_table.PlotRefusal(row).isEmpty();
        const QString legend = QString::fromStdString(Escaped(r.path.toStdString().c_str()));
        r.plotId = drawn ? m_plot.AddSeries(legend, r.ring.get(), PlotWidget::PaletteColour(row)) : 0;
    }
}

bool WatchWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_tableView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // The series point at rings that go with the removed rows, so they are cleared first and
        // those of the remaining rows added again.
        m_plot.ClearSeries();
        m_table.RemoveRows(SelectedRows());
        RefreshPlotSeries();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Accepts only the variables tree's own path format; Qt sends the drop only for a drag accepted
// here.
void WatchWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(VariablesModel::kPathsMimeType)))
        event->acceptProposedAction();
}

void WatchWindow::dropEvent(QDropEvent* event)
{
    // The payload is UTF-8 with one path per line. Empty parts are skipped, so "a\nb\n" adds two
    // rows, not three.
    const QByteArray data = event->mimeData()->data(QString::fromLatin1(VariablesModel::kPathsMimeType));
    AddPaths(QString::fromUtf8(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    event->acceptProposedAction();
}
