#include "watch/watch_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "watch/debug_variable_source.h"
#include "watch/symbol_variable_source.h"

namespace {

const struct {
    const char* text;
    int64_t us;
} kPlotWindows[] = {
    {"1 s", 1000000LL}, {"10 s", 10000000LL}, {"1 min", 60000000LL}, {"10 min", 600000000LL}, {"1 h", 3600000000LL},
};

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
    // The plot reads the table's rings; it lets go of them first.
    m_plot.ClearSeries();
}

void WatchWindow::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("Open &ELF file..."), this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open ELF file"), m_elfPath);
        QString error;
        if (!path.isEmpty() && LoadElf(path, &error) == -1)
            ShowStatus(error);
    });
    file->addAction(tr("&Open session..."), this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open session"), QString(), tr("Sessions (*.json)"));
        QStringList notes;
        QString error;
        if (!path.isEmpty() && OpenSessionFile(path, &notes, &error) == -1)
            ShowStatus(error);
    });
    file->addAction(tr("&Save session..."), this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Save session"), QString(), tr("Sessions (*.json)"));
        QString error;
        if (!path.isEmpty())
            ShowStatus(SaveSessionFile(path, &error) == 0 ? tr("Session saved to %1.").arg(path) : error);
    });
    file->addSeparator();
    file->addAction(tr("&Close"), this, &QWidget::close);

    QToolBar* plotBar = addToolBar(tr("Plot"));
    plotBar->setObjectName(QStringLiteral("PlotBar"));
    for (const auto& w : kPlotWindows)
        m_plotWindow.addItem(tr(w.text), QVariant::fromValue<qlonglong>(w.us));
    m_plotWindow.setCurrentIndex(1);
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
}

void WatchWindow::ShowStatus(const QString& text)
{
    m_status.setText(text);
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
    for (const QString& path : paths)
        m_table.AddPath(path);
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
        r.plotId = r.plotted ? m_plot.AddSeries(r.path, r.ring.get(), PlotWidget::PaletteColour(row)) : 0;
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
    QMenu* formats = menu.addMenu(tr("Format"));
    for (const QString& name : WatchFormatNames()) {
        formats->addAction(name, this, [this, rows, name] {
            for (int row : rows)
                m_table.SetFormat(row, FormatFromName(name));
        });
    }
    menu.addAction(tr("Rate..."), this, [this, rows] {
        bool ok = false;
        const double hz = QInputDialog::getDouble(this, tr("Rate"), tr("Samples per second:"),
                                                  m_table.RowAt(rows.front()).rateHz, 0.01, 100000, 2, &ok);
        if (ok) {
            for (int row : rows)
                m_table.SetRate(row, hz);
        }
    });
    menu.addAction(tr("Plot / unplot"), this, [this, rows] {
        for (int row : rows)
            m_table.MutableRow(row).plotted = !m_table.RowAt(row).plotted;
        RefreshPlotSeries();
    });
    menu.addAction(tr("Move up"), this, [this, rows] {
        if (rows.front() > 0)
            m_table.MoveRowTo(rows.front(), rows.front() - 1);
        RefreshPlotSeries();
    });
    menu.addAction(tr("Move down"), this, [this, rows] {
        m_table.MoveRowTo(rows.front(), rows.front() + 1);
        RefreshPlotSeries();
    });
    menu.addAction(tr("Remove"), this, [this, rows] {
        m_plot.ClearSeries();
        m_table.RemoveRows(rows);
        RefreshPlotSeries();
    });
    menu.exec(m_tableView.viewport()->mapToGlobal(at));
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
    if (!session.elfPath.isEmpty() && QFileInfo(session.elfPath).isFile()) {
        QString error;
        if (LoadElf(session.elfPath, &error) == -1)
            *notes << error;
    } else if (!session.elfPath.isEmpty()) {
        m_elfPath = session.elfPath;  // kept for the next save and a later load
    }
    for (const WatchSessionItem& item : session.items) {
        const int row = m_table.AddPath(item.path, FormatFromName(item.format), item.rateHz);
        m_table.MutableRow(row).plotted = item.plotted;
    }
    RefreshPlotSeries();
    m_plot.SetWindow(static_cast<int64_t>(session.plotWindowS * 1e6));
    if (session.plotAutoscale)
        m_plot.SetAutoscale(true);
    else
        m_plot.SetYRange(session.plotYLo, session.plotYHi);
    if (!session.windowGeometry.isEmpty())
        restoreGeometry(session.windowGeometry);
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
