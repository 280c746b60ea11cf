// The Watch window: a second, resizable top-level window beside the main
// form. The variables pane on the left; on the right the watch table above
// the plot. It keeps its session (ELF file, line settings, watched paths with
// their formats, rates and plot settings, layout) in a JSON file, and reloads
// the ELF file when it is rebuilt, re-resolving every watched path by name.
//
// Sampling goes through the main form's connection (one port, one Open/Close
// state): one live Sampler over it follows the table's rows as they come,
// go, change rate or move to a new address, without a restart; its cycles
// come back to this window queued on the UI thread. Record attaches a CSV
// sink (watch_recording.h) to it and pressing it again detaches it; Stop
// and Start keep the watch's one time base.
#pragma once

#include <QComboBox>
#include <QMenu>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "link/csv_writer.h"
#include "link/sampler.h"
#include "serial/port_settings.h"
#include "watch/plot_widget.h"
#include "watch/variables_pane.h"
#include "watch/watch_recording.h"
#include "watch/watch_session.h"
#include "watch/watch_table_model.h"

class DebugVariableSource;

class WatchWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit WatchWindow(QWidget* parent = nullptr);
    ~WatchWindow() override;

    // Loads an ELF file into the pane and the table. Returns 0, or -1 with
    // *error (nothing changes then).
    int LoadElf(const QString& path, QString* error);
    QString ElfPath() const { return m_elfPath; }

    // Adds watched paths (rows that do not resolve are added marked).
    void AddPaths(const QStringList& paths);

    // The session as the window stands, and one applied to it. Applying
    // loads its ELF file when there is one; what fails is noted in *notes.
    WatchSession Session() const;
    void ApplySession(const WatchSession& session, QStringList* notes);
    int SaveSessionFile(const QString& file, QString* error) const;
    // Returns LoadWatchSession's result; the notes are also shown in the
    // status line.
    int OpenSessionFile(const QString& file, QStringList* notes, QString* error);
    // Whether a session has put the window where it was when saved.
    bool GeometryRestored() const { return m_geometryRestored; }

    // One sample of a watched row.
    void AddSample(int row, int64_t us, const uint8_t* bytes, size_t count);
    // Puts a row's ring on the plot or takes it off.
    void SetPlotted(int row, bool plotted);

    // Where a session's port and line settings go (the main form, which
    // takes them only while its port is closed: it returns -1 otherwise).
    using LineSettingsTarget = std::function<int(const QString& port, const LineSettings& settings)>;
    void SetLineSettingsTarget(LineSettingsTarget target) { m_lineTarget = std::move(target); }
    // Where a saved session takes the port and line settings in use from
    // (the main form); without it, the last session's are saved again.
    using LineSettingsSource = std::function<void(QString* port, LineSettings* settings)>;
    void SetLineSettingsSource(LineSettingsSource source) { m_lineSource = std::move(source); }
    // An ELF file that sessions applied from now on load instead of their
    // own (the command line's, or the main form's last File > Open).
    void SetPreferredElf(const QString& path) { m_preferredElf = path; }
    // Opens the last session file. One that cannot be read is kept beside it
    // as FILE.bad, so that the next save does not overwrite it, and the
    // status line says so. Returns OpenSessionFile's result.
    int OpenLastSession(QStringList* notes);

    // The connection to sample over (not owned; null: none).
    void SetConnection(Connection* link) { m_link = link; }
    // Returns 0, or -1 with *error (no open port, nothing to sample).
    int StartSampling(QString* error);
    void StopSampling();
    bool Sampling() const { return m_sampler != nullptr && m_sampler->Running(); }
    // Attaches a recording of the rows that resolve now to the watch,
    // running or not; a row added later joins the next recording. Returns
    // 0, or -1 with *error.
    int StartRecording(const QString& file, QString* error);
    void StopRecording();
    bool Recording() const { return m_recording != nullptr; }
    // The recording's failure, in red until dismissed; "" when none.
    QString RecordErrorText() const { return m_recordErrorText; }
    // Min and max of every row start again, and the watch's counts.
    void ResetStatistics();
    // Writes every row's buffered samples to file as the recording's CSV,
    // times since the first start (or the earliest sample, if older).
    // Returns 0, or -1 with *error.
    int ExportCsv(const QString& file, QString* error) const;
    QString SamplerStateText() const { return m_samplerState.text(); }
    // "Samples: USED of LIMIT MiB": what the rings hold and may hold.
    QString MemoryText() const { return m_memory.text(); }

    // Fills the watch table's context menu for the given rows.
    void FillTableMenu(QMenu* menu, const std::vector<int>& rows);

    // The keys and mouse gestures of the window, as Help > Keys lists them.
    static QString KeysText();

    // Picks a file for a dialog: caption, the suggested path (or folder to
    // start in) and the name filter; returns an empty path when cancelled.
    // The file dialog by default; tests put their own here.
    enum class FileDialog { OpenElf, OpenSession, SaveSession, Record, Export };
    using FileChooser = std::function<QString(FileDialog kind, const QString& suggested, const QString& filter)>;
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // Where a dialog of that kind starts: a name next to the ELF file for
    // what is saved, the ELF's folder for what is opened.
    QString SuggestedPath(FileDialog kind) const;

    VariablesPane& Pane() { return m_pane; }
    WatchTableModel& Table() { return m_table; }
    QTableView& TableView() { return m_tableView; }
    PlotWidget& Plot() { return m_plot; }
    QString StatusText() const { return m_status.text(); }

    // Where the last session is kept between runs.
    static QString LastSessionFile();

signals:
    void ElfReloaded(int missing);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateMenus();
    void ShowStatus(const QString& text);
    // A refusal of Start, shown until it no longer applies.
    void ShowStartRefusal(const QString& text);
    void ClearStartRefusal();
    QString ChooseFile(FileDialog kind);
    void ShowKeys();
    void ShowMemory();
    void OnElfChanged();
    void ReloadElf();
    void ShowTableMenu(const QPoint& at);
    std::vector<int> SelectedRows() const;
    void RefreshPlotSeries();
    void ShowSamplerState(SamplerState state, const QString& reason);
    int RunSampler(QString* error);
    // The watch over the current connection, made (not started) when there
    // is none yet; one over another connection ends first.
    void EnsureSampler();
    void EndSampler();
    // Brings the sampler's items in line with the table's rows.
    void SyncItems();
    void ShowRecording();
    void RecordingFailed(int error);
    void ShowRecordError(const QString& text);
    void AskExportCsv();

    // The splitters come first: members go in reverse order, so the widgets
    // inside them leave before a splitter could delete them as its children.
    QSplitter m_split;
    QSplitter m_rightSplit;
    VariablesPane m_pane;
    WatchTableModel m_table;
    QTableView m_tableView;
    PlotWidget m_plot;
    QComboBox m_plotWindow;
    QLabel m_status;
    QString m_startRefusal;  // shown in m_status while it applies
    FileChooser m_chooseFile;
    bool m_geometryRestored = false;
    QString m_elfPath;
    std::unique_ptr<DebugInfo> m_ownedInfo;  // when the pane lists symbols, nothing
    const DebugInfo* m_info = nullptr;
    QFileSystemWatcher m_watcher;
    QTimer m_reloadDelay;  // a rebuild writes the file in several steps
    WatchSession m_sessionRest;  // line settings and keys kept for the next save

    LineSettingsTarget m_lineTarget;
    LineSettingsSource m_lineSource;
    QString m_preferredElf;
    Connection* m_link = nullptr;
    // The sampler item of a table row, as last told to the sampler.
    struct ItemLink {
        uint64_t item = 0;
        uint32_t address = 0;
        uint32_t size = 0;
        double rateHz = 0;
    };
    std::unique_ptr<Sampler> m_sampler;  // over m_samplerLink, kept through Stop and Start
    Connection* m_samplerLink = nullptr;
    std::unique_ptr<SampleSink> m_sink;  // posts cycles to this window
    std::map<uint64_t, ItemLink> m_itemOfRow;  // by the table row's id
    std::map<uint64_t, uint64_t> m_rowOfItem;  // the table row's id by item
    int64_t m_samplerT0 = 0;             // the first Start, for the queued cycles
    QLabel m_samplerState;
    QLabel m_memory;
    QTimer m_memoryTick;  // the samples' memory, once a second
    std::unique_ptr<WatchRecording> m_recording;
    std::vector<uint64_t> m_recordedRows;  // the table row ids the recording has columns for
    int64_t m_recordStartUs = 0;
    QTimer m_recordTick;  // shows the file's size and duration
    QLabel m_recordError;
    QString m_recordErrorText;
};
