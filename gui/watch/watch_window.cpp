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

namespace {

// The sampler's sink for the window: runs on the sampler's thread and posts
// each cycle, copied, to the window's thread, with the steady-clock time of
// the watch's first Start that its times count from. The queue is the event
// loop's, so a busy window makes samples wait, never lose them.
class WindowSink : public SampleSink {
public:
    using Deliver = std::function<void(const SampleCycle&, int64_t t0)>;
    using State = std::function<void(SamplerState, const QString&)>;
    WindowSink(QObject* context, const Sampler* sampler, Deliver deliver, State state)
        : m_context(context), m_sampler(sampler), m_deliver(std::move(deliver)), m_state(std::move(state))
    {
    }
    void OnCycle(const SampleCycle& cycle) override
    {
        QMetaObject::invokeMethod(
            m_context, [deliver = m_deliver, cycle, t0 = m_sampler->StartUs()] { deliver(cycle, t0); },
            Qt::QueuedConnection);
    }
    void OnState(SamplerState state, const std::string& reason) override
    {
        QMetaObject::invokeMethod(
            m_context, [s = m_state, state, text = QString::fromStdString(reason)] { s(state, text); },
            Qt::QueuedConnection);
    }

private:
    QObject* m_context;
    const Sampler* m_sampler;
    Deliver m_deliver;
    State m_state;
};

const struct {
    const char* text;
    int64_t us;
} kPlotWindows[] = {
    {"1 s", 1000000LL}, {"10 s", 10000000LL}, {"1 min", 60000000LL}, {"10 min", 600000000LL}, {"1 h", 3600000000LL},
};

// The sampler's reason for a read the closed port refused, as opposed to a
// loss of the device.
constexpr const char* kClosedReason = "the port is closed";

QString RefusalWithoutPort()
{
    return QObject::tr("Open the port on the main form first: the Watch window samples over its connection.");
}

ValueFormat FormatFromName(const QString& name)
{
    ValueFormat format = ValueFormat::Typed;
    ParseValueFormat(name.toLatin1().constData(), &format);
    return format;
}

}  // namespace

WatchWindow::WatchWindow(QWidget* parent) : QMainWindow(parent, Qt::Window)
{
    setWindowTitle(tr("Tavrin Watch"));
    setObjectName(QStringLiteral("WatchWindow"));
    setAcceptDrops(true);
    m_tableView.setModel(&m_table);
    m_tableView.setItemDelegateForColumn(WatchTableModel::ValueColumn, new ValueEditDelegate(&m_tableView));
    m_tableView.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    auto* writer = new WatchWriter(m_table, [this] { return m_link; }, &m_table);  // goes with the table
    connect(writer, &WatchWriter::Finished, this, [this](int, bool, const QString& message) { ShowStatus(message); });
    m_tableView.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView.setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView.verticalHeader()->setDefaultSectionSize(m_tableView.fontMetrics().height() + 6);
    m_tableView.horizontalHeader()->setStretchLastSection(true);
    m_tableView.setContextMenuPolicy(Qt::CustomContextMenu);
    m_tableView.installEventFilter(this);
    m_tableView.viewport()->setAcceptDrops(false);  // drops land on the window

    m_rightSplit.setOrientation(Qt::Vertical);
    m_rightSplit.addWidget(&m_tableView);
    m_rightSplit.addWidget(&m_plot);
    m_split.addWidget(&m_pane);
    m_split.addWidget(&m_rightSplit);
    m_split.setStretchFactor(1, 3);
    setCentralWidget(&m_split);
    statusBar()->addWidget(&m_status, 1);
    statusBar()->addPermanentWidget(&m_memory);
    statusBar()->addPermanentWidget(&m_samplerState);
    m_memoryTick.setInterval(1000);
    connect(&m_memoryTick, &QTimer::timeout, this, &WatchWindow::ShowMemory);
    m_memoryTick.start();
    ShowMemory();
    m_samplerState.setText(tr("Stopped"));
    m_recordTick.setInterval(1000);
    connect(&m_recordTick, &QTimer::timeout, this, &WatchWindow::ShowRecording);
    m_recordError.setObjectName(QStringLiteral("RecordError"));
    m_recordError.setStyleSheet(QStringLiteral("color: #c00000;"));
    m_recordError.setTextFormat(Qt::RichText);
    m_recordError.hide();
    statusBar()->addWidget(&m_recordError);
    connect(&m_recordError, &QLabel::linkActivated, this, [this] { ShowRecordError(QString()); });
    // The live watch follows the rows: what comes, goes, changes rate or
    // moves to a new address is sampled so from its next slot on.
    connect(&m_table, &QAbstractItemModel::rowsRemoved, this, &WatchWindow::SyncItems);
    connect(&m_table, &QAbstractItemModel::modelReset, this, &WatchWindow::SyncItems);
    connect(&m_table, &QAbstractItemModel::dataChanged, this, &WatchWindow::SyncItems);
    connect(&m_table, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        SyncItems();
        if (m_recording)
            ShowStatus(tr("%n row(s) added: they join the next recording.", nullptr, last - first + 1));
    });
    connect(&m_table, &QAbstractItemModel::rowsMoved, this, [this] {
        if (m_recording)
            ShowStatus(tr("The recording keeps its columns' order; the new order is the next recording's."));
    });
    CreateMenus();
    resize(1200, 760);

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

WatchWindow::~WatchWindow()
{
    EndSampler();
    StopRecording();
    // The plot reads the table's rings; it lets go of them first.
    m_plot.ClearSeries();
}

void WatchWindow::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("Open &ELF file..."), this, [this] {
        const QString path = ChooseFile(FileDialog::OpenElf);
        QString error;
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
    watchBar->setObjectName(QStringLiteral("WatchBar"));
    QAction* start = watchBar->addAction(tr("Start"));
    start->setShortcut(Qt::Key_F5);
    connect(start, &QAction::triggered, this, [this] {
        QString error;
        if (StartSampling(&error) == -1)
            ShowStartRefusal(error);
    });
    QAction* stop = watchBar->addAction(tr("Stop"));
    stop->setShortcut(Qt::SHIFT | Qt::Key_F5);
    connect(stop, &QAction::triggered, this, &WatchWindow::StopSampling);
    QAction* record = watchBar->addAction(tr("Record..."));
    connect(record, &QAction::triggered, this, [this] {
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
    exportCsv->setIconText(tr("Export..."));
    QAction* reset = watchBar->addAction(tr("Reset statistics"));
    reset->setObjectName(QStringLiteral("ResetStatistics"));
    connect(reset, &QAction::triggered, this, &WatchWindow::ResetStatistics);

    QToolBar* plotBar = addToolBar(tr("Plot"));
    plotBar->setObjectName(QStringLiteral("PlotBar"));
    for (const auto& w : kPlotWindows)
        m_plotWindow.addItem(tr(w.text), QVariant::fromValue<qlonglong>(w.us));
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
    autoscale->setChecked(true);
    connect(autoscale, &QAction::toggled, &m_plot, &PlotWidget::SetAutoscale);
    connect(&m_plot, &PlotWidget::ViewChanged, this, [this, pause, autoscale] {
        const QSignalBlocker a(pause);
        const QSignalBlocker b(autoscale);
        pause->setChecked(m_plot.Paused());
        autoscale->setChecked(m_plot.Autoscale());
    });

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("Keys"), this, &WatchWindow::ShowKeys);
}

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
    return m_elfPath.isEmpty() ? QString() : QFileInfo(m_elfPath).absolutePath();
}

// What is saved gets its extension when the name typed has none.
QString WatchWindow::ChooseFile(FileDialog kind)
{
    QString caption;
    QString filter;
    QString suffix;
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
    if (m_chooseFile)
        path = m_chooseFile(kind, suggested, filter);
    else if (save)
        path = QFileDialog::getSaveFileName(this, caption, suggested, filter);
    else
        path = QFileDialog::getOpenFileName(this, caption, suggested, filter);
    return save ? WithDefaultSuffix(path, suffix) : path;
}

void WatchWindow::ShowMemory()
{
    const auto mib = [](size_t bytes) { return QString::number(static_cast<double>(bytes) / (1 << 20), 'f', 1); };
    m_memory.setText(tr("Samples: %1 of %2 MiB").arg(mib(m_table.MemoryUsed()), mib(m_table.MemoryLimit())));
}

void WatchWindow::ShowStatus(const QString& text)
{
    m_status.setText(text);
}

void WatchWindow::ShowStartRefusal(const QString& text)
{
    m_startRefusal = text;
    ShowStatus(text);
}

void WatchWindow::ClearStartRefusal()
{
    if (!m_startRefusal.isEmpty() && m_status.text() == m_startRefusal)
        ShowStatus(QString());
    m_startRefusal.clear();
}

// "Open the port first" no longer applies once the port is open: it goes when
// the user comes back to the window with the port open, or at the next start.
bool WatchWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && !m_startRefusal.isEmpty() && m_link && m_link->IsOpen() &&
        m_startRefusal == RefusalWithoutPort())
        ClearStartRefusal();
    return QMainWindow::event(event);
}

int WatchWindow::LoadElf(const QString& path, QString* error)
{
    std::unique_ptr<VariableSource> source = LoadVariableSource(path, error);
    if (!source)
        return -1;
    const auto* debug = dynamic_cast<const DebugVariableSource*>(source.get());
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    m_elfPath = path;
    m_watcher.addPath(path);
    if (debug != nullptr) {
        m_info = &debug->Info();
        m_table.SetSymbolLookup(nullptr);
    } else {
        m_info = nullptr;
        auto* symbols = static_cast<const SymbolVariableSource*>(source.get());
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
        ShowStatus(tr("%1 changed but cannot be read: %2").arg(m_elfPath, error));
        return;
    }
    // The old build's values say nothing of the new one.
    ResetStatistics();
    int missing = 0;
    for (int row = 0; row < m_table.Count(); ++row)
        missing += !m_table.RowAt(row).resolved;
    ShowStatus(tr("%1 was rebuilt and reloaded%2")
                   .arg(QFileInfo(m_elfPath).fileName(),
                        missing ? tr("; %1 watched paths no longer resolve and are marked").arg(missing) : QString()));
    emit ElfReloaded(missing);
}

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

void WatchWindow::SetPlotted(int row, bool plotted)
{
    if (row < 0 || row >= m_table.Count())
        return;
    m_table.MutableRow(row).plotted = plotted;
    RefreshPlotSeries();
}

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
    menu.exec(m_tableView.viewport()->mapToGlobal(at));
}

void WatchWindow::FillTableMenu(QMenu* menu, const std::vector<int>& rows)
{
    menu->setToolTipsVisible(true);
    QMenu* formats = menu->addMenu(tr("Format"));
    for (const QString& name : WatchFormatNames()) {
        formats->addAction(name, this, [this, rows, name] {
            for (int row : rows)
                m_table.SetFormat(row, FormatFromName(name));
        });
    }
    menu->addAction(tr("Rate..."), this, [this, rows] {
        bool ok = false;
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
        for (int row : plottable)
            m_table.MutableRow(row).plotted = !m_table.RowAt(row).plotted;
        RefreshPlotSeries();
    });
    plot->setEnabled(!plottable.empty());
    plot->setToolTip(refusals.join(QLatin1Char('\n')));
    menu->addAction(tr("Move up"), this, [this, rows] {
        if (rows.front() > 0)
            m_table.MoveRowTo(rows.front(), rows.front() - 1);
        RefreshPlotSeries();
    });
    menu->addAction(tr("Move down"), this, [this, rows] {
        m_table.MoveRowTo(rows.front(), rows.front() + 1);
        RefreshPlotSeries();
    });
    menu->addAction(tr("Remove"), this, [this, rows] {
        m_plot.ClearSeries();
        m_table.RemoveRows(rows);
        RefreshPlotSeries();
    });
}

bool WatchWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_tableView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        m_plot.ClearSeries();
        m_table.RemoveRows(SelectedRows());
        RefreshPlotSeries();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void WatchWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(VariablesModel::kPathsMimeType)))
        event->acceptProposedAction();
}

void WatchWindow::dropEvent(QDropEvent* event)
{
    const QByteArray data = event->mimeData()->data(QString::fromLatin1(VariablesModel::kPathsMimeType));
    AddPaths(QString::fromUtf8(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    event->acceptProposedAction();
}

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
        if (row < static_cast<int>(m_sessionRest.items.size()) && m_sessionRest.items[static_cast<size_t>(row)].path == r.path)
            item.unknown = m_sessionRest.items[static_cast<size_t>(row)].unknown;
        s.items.push_back(item);
    }
    s.bufferSamples = static_cast<int64_t>(m_table.BufferSamples());
    s.memoryLimitMiB = static_cast<int64_t>(m_table.MemoryLimit() >> 20);
    s.plotWindowS = static_cast<double>(m_plot.Window()) / 1e6;
    s.plotAutoscale = m_plot.Autoscale();
    s.plotYLo = m_plot.YRange().lo;
    s.plotYHi = m_plot.YRange().hi;
    s.windowGeometry = saveGeometry();
    s.splitterState = m_split.saveState();
    return s;
}

void WatchWindow::ApplySession(const WatchSession& session, QStringList* notes)
{
    m_sessionRest = session;
    m_plot.ClearSeries();
    m_table.RemoveRows([&] {
        std::vector<int> all(static_cast<size_t>(m_table.Count()));
        for (int i = 0; i < m_table.Count(); ++i)
            all[static_cast<size_t>(i)] = i;
        return all;
    }());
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
        const int row = m_table.AddPath(item.path, FormatFromName(item.format), item.rateHz);
        if (row < 0)
            break;  // the session's reading has cut the items to the bound and said so
        m_table.MutableRow(row).plotted = item.plotted;
    }
    RefreshPlotSeries();
    m_plot.SetWindow(static_cast<int64_t>(session.plotWindowS * 1e6));
    {
        // The list shows the session's window when it offers it, else none.
        const QSignalBlocker quiet(&m_plotWindow);
        m_plotWindow.setCurrentIndex(m_plotWindow.findData(QVariant::fromValue<qlonglong>(m_plot.Window())));
    }
    if (session.plotAutoscale)
        m_plot.SetAutoscale(true);
    else
        m_plot.SetYRange(session.plotYLo, session.plotYHi);
    if (!session.windowGeometry.isEmpty())
        m_geometryRestored = restoreGeometry(session.windowGeometry) || m_geometryRestored;
    if (m_lineTarget) {
        LineSettings line;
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

QString WatchWindow::LastSessionFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/watch-session.json");
}

void WatchWindow::closeEvent(QCloseEvent* event)
{
    QDir().mkpath(QFileInfo(LastSessionFile()).path());
    QString error;
    SaveSessionFile(LastSessionFile(), &error);
    event->accept();
}

int WatchWindow::StartSampling(QString* error)
{
    // F5 while sampling: the watch already follows the rows; nothing starts
    // again, so nothing queued meets a new time base.
    if (Sampling()) {
        SyncItems();
        return 0;
    }
    return RunSampler(error);
}

int WatchWindow::RunSampler(QString* error)
{
    if (m_link == nullptr || !m_link->IsOpen()) {
        *error = RefusalWithoutPort();
        return -1;
    }
    if (m_sampler && m_samplerLink != m_link)
        EndSampler();  // another connection: another watch
    if (!m_sampler) {
        SamplerOptions options;
        options.ringSamples = 16;  // the table keeps the samples; the sampler's own ring is for its callers
        m_sampler = std::make_unique<Sampler>(*m_link, std::vector<WatchItem>{}, options);
        m_samplerLink = m_link;
        m_itemOfRow.clear();
        m_rowOfItem.clear();
        m_sink = std::make_unique<WindowSink>(
            this, m_sampler.get(),
            [this](const SampleCycle& cycle, int64_t t0) {
                for (const SampleCycle::Cell& cell : cycle.cells) {
                    const auto row = m_rowOfItem.find(cell.id);
                    if (!cell.ok || row == m_rowOfItem.end())
                        continue;  // an item removed since
                    const int at = m_table.RowOfId(row->second);
                    // A cycle queued before a reload moved the row is of the old address.
                    if (at >= 0 && m_table.RowAt(at).target.address == cell.address)
                        m_table.AddSample(at, t0 + cell.sample.timeUs, cell.sample.bytes.data(),
                                          cell.sample.bytes.size());
                }
            },
            [this](SamplerState state, const QString& reason) { ShowSamplerState(state, reason); });
        m_sampler->AttachSink(m_sink.get());
        if (m_recording)
            m_sampler->AttachSink(m_recording.get());
    }
    SyncItems();
    if (m_itemOfRow.empty()) {
        *error = tr("Nothing to sample: no watched path resolves.");
        return -1;
    }
    if (m_sampler->Start() == -1) {
        *error = tr("The sampler did not start: check the watched paths' sizes and rates.");
        return -1;
    }
    m_samplerT0 = m_sampler->StartUs();
    m_table.SetTimeOrigin(m_samplerT0);
    m_plot.SetTimeOrigin(m_samplerT0);
    ShowSamplerState(SamplerState::Sampling, QString());
    ClearStartRefusal();
    return 0;
}

void WatchWindow::SyncItems()
{
    if (!m_sampler)
        return;
    std::map<uint64_t, ItemLink> kept;
    for (int row = 0; row < m_table.Count(); ++row) {
        const WatchTableModel::Row& r = m_table.RowAt(row);
        if (!r.resolved || r.target.size == 0 || CheckRead(r.target.address, r.target.size) != nullptr)
            continue;
        auto found = m_itemOfRow.find(r.id);
        if (found == m_itemOfRow.end()) {
            WatchItem item;
            item.name = r.path.toStdString();
            item.address = r.target.address;
            item.size = r.target.size;
            item.rateHz = r.rateHz;
            const uint64_t id = m_sampler->AddItem(item);
            if (id == 0)
                continue;
            kept[r.id] = {id, item.address, item.size, item.rateHz};
            m_rowOfItem[id] = r.id;
            continue;
        }
        ItemLink link = found->second;
        if (link.address != r.target.address || link.size != r.target.size) {
            if (m_sampler->Retarget(link.item, r.target.address, r.target.size) == 0) {
                link.address = r.target.address;
                link.size = r.target.size;
            }
        }
        if (link.rateHz != r.rateHz && m_sampler->SetRate(link.item, r.rateHz) == 0)
            link.rateHz = r.rateHz;
        kept[r.id] = link;
        m_itemOfRow.erase(found);
    }
    // What is left has lost its row, or its row no longer resolves.
    for (const auto& [rowId, link] : m_itemOfRow) {
        m_sampler->RemoveItem(link.item);
        m_rowOfItem.erase(link.item);
    }
    m_itemOfRow = std::move(kept);
}

void WatchWindow::EndSampler()
{
    if (!m_sampler)
        return;
    // Stop hands every sample received to the sinks before it returns; the
    // window's share is still queued and arrives after this.
    m_sampler->Stop();
    m_sampler.reset();
    m_sink.reset();
    m_samplerLink = nullptr;
    m_itemOfRow.clear();
}

void WatchWindow::StopSampling()
{
    if (!Sampling())
        return;
    m_sampler->Stop();
    ShowSamplerState(SamplerState::Stopped, QString());
}

// The sampler says "device lost" for any end of the port; a port the user
// closed on the main form is not lost, it is closed.
void WatchWindow::ShowSamplerState(SamplerState state, const QString& reason)
{
    QString text = QString::fromLatin1(::SamplerStateText(state));
    if (state == SamplerState::Lost && m_link != nullptr && !m_link->IsLost() && reason == QLatin1String(kClosedReason))
        text = tr("closed: the port was closed on the main form");
    else if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    m_samplerState.setText(text);
    // A recording that gets no more samples says so at once, and why.
    if (m_recording && (state == SamplerState::Lost || state == SamplerState::TargetNotAnswering))
        ShowRecordError(tr("Recording to %1 gets no samples: %2").arg(m_recording->Path(), text));
    else if (m_recording && state == SamplerState::Stopped)
        ShowStatus(tr("Recording to %1: sampling stopped; it goes on at the next Start.").arg(m_recording->Path()));
}

int WatchWindow::StartRecording(const QString& file, QString* error)
{
    StopRecording();
    if (m_link == nullptr || !m_link->IsOpen()) {
        *error = RefusalWithoutPort();
        return -1;
    }
    if (!m_sampler || m_samplerLink != m_link) {
        // The watch exists before it runs, so the recording has its items.
        QString ignored;
        const bool wasSampling = Sampling();
        EndSampler();
        if (RunSampler(&ignored) == 0 && !wasSampling)
            StopSampling();
    }
    SyncItems();
    std::vector<RecordedColumn> columns;
    std::vector<WatchItem> items = m_sampler ? m_sampler->Items() : std::vector<WatchItem>{};
    m_recordedRows.clear();
    const bool typed = m_info != nullptr && m_info->HasDebugInfo();
    for (int row = 0; row < m_table.Count(); ++row) {
        const WatchTableModel::Row& r = m_table.RowAt(row);
        const auto link = m_itemOfRow.find(r.id);
        if (link == m_itemOfRow.end())
            continue;
        for (const WatchItem& item : items) {
            if (item.id == link->second.item) {
                columns.push_back({item, typed, r.target});
                m_recordedRows.push_back(r.id);
            }
        }
    }
    if (columns.empty()) {
        *error = tr("Nothing to record: no watched path resolves.");
        return -1;
    }
    auto types = typed ? std::make_shared<const TypeTable>(m_info->Types()) : nullptr;
    QPointer<WatchWindow> self(this);
    m_recording = WatchRecording::Open(
        file, std::move(columns), std::move(types),
        [self](int failure) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, failure] {
                    if (self)
                        self->RecordingFailed(failure);
                },
                Qt::QueuedConnection);
        },
        error);
    if (!m_recording) {
        ShowRecordError(*error);
        return -1;
    }
    m_sampler->AttachSink(m_recording.get());
    m_recordStartUs = SteadyMicros();
    m_recordTick.start();
    ShowRecordError(QString());
    ShowRecording();
    return 0;
}

void WatchWindow::StopRecording()
{
    if (!m_recording)
        return;
    if (m_sampler)
        m_sampler->DetachSink(m_recording.get());
    const QString path = m_recording->Path();
    const int failure = m_recording->Close();
    m_recording.reset();
    m_recordTick.stop();
    if (failure != 0)
        ShowRecordError(tr("Recording stopped: %1").arg(FileErrorText(path, failure)));
    else
        ShowStatus(tr("Recorded to %1.").arg(path));
}

// A write failed on the sampler's thread: the recording ends now, with the
// system's reason in red until the user dismisses it.
void WatchWindow::RecordingFailed(int)
{
    StopRecording();
}

void WatchWindow::ShowRecordError(const QString& text)
{
    m_recordErrorText = text;
    if (text.isEmpty()) {
        m_recordError.hide();
        return;
    }
    m_recordError.setText(text.toHtmlEscaped() + QStringLiteral(" <a href=\"dismiss\">%1</a>").arg(tr("Dismiss")));
    m_recordError.show();
    ShowStatus(QString());
}

void WatchWindow::ResetStatistics()
{
    m_table.ResetStatistics();
    if (m_sampler)
        m_sampler->ResetStats();
}

void WatchWindow::AskExportCsv()
{
    const QString path = ChooseFile(FileDialog::Export);
    if (path.isEmpty())
        return;
    QString error;
    ShowStatus(ExportCsv(path, &error) == 0 ? tr("Samples exported to %1.").arg(path) : error);
}

int WatchWindow::ExportCsv(const QString& file, QString* error) const
{
    std::vector<std::string> names;
    std::vector<const SampleRing*> rings;
    int64_t origin = m_samplerT0;
    for (int row = 0; row < m_table.Count(); ++row) {
        const WatchTableModel::Row& r = m_table.RowAt(row);
        names.push_back(r.path.toStdString());
        rings.push_back(r.ring.get());
        if (r.ring && r.ring->Count() > 0 && (origin == 0 || r.ring->TimeAt(0) < origin))
            origin = r.ring->TimeAt(0);
    }
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    if (out == nullptr) {
        *error = tr("%1: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    int failure = 0;
    const int32_t written = WriteRingsCsv(out, names, rings, origin, &failure);
    if (std::fclose(out) != 0 && written == 0)
        failure = errno;
    if (written == -1 || failure != 0) {
        *error = tr("%1: %2").arg(file, QString::fromLocal8Bit(strerror(failure ? failure : EIO)));
        return -1;
    }
    return 0;
}

void WatchWindow::ShowRecording()
{
    if (!m_recording)
        return;
    const double seconds = static_cast<double>(SteadyMicros() - m_recordStartUs) / 1e6;
    ShowStatus(tr("Recording to %1: %2 bytes, %3 s")
                   .arg(m_recording->Path())
                   .arg(QFileInfo(m_recording->Path()).size())
                   .arg(seconds, 0, 'f', 0));
}
