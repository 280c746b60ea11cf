// The main form view and the hub of the tool: it holds every control of the
// form and all state of the running tool, and handles the commands that do
// something. There is one; g_pView reaches it from code without a view at
// hand (the log's LogMessage).
#pragma once

#include <QComboBox>

#include <functional>
#include <memory>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>

#include <deque>

#include "link/connection.h"
#include "log/log_message.h"
#include "log/vo_rich_edit.h"
#include "serial/port_settings.h"
#include "view/dialog_units.h"
#include "view/form_controls.h"
#include "view/symbol_list_model.h"
#include "view/symbol_loader.h"

class CMainFrame;

class CTavrinView : public QScrollArea {
    Q_OBJECT
public:
    explicit CTavrinView(CMainFrame* frame);
    ~CTavrinView() override;

    // The form's start-up, once, before the frame is first shown: the frame
    // shrunk to the form, the log set up with its build line, the lists'
    // columns and styles, and the line-setting lists filled and preset.
    void OnInitialUpdate();

    // Shrinks the frame to the form in each dimension in which its client
    // area is larger, keeping the frame's top-left corner.
    void ResizeParentToFit();

    // A port to put at the top of the port list; before OnInitialUpdate.
    void SetPreferredPort(const QString& port) { m_preferredPort = port; }

    // Takes the commands the view handles; false for any other.
    bool OnCommand(int command);
    void OnFileNew();
    void OnFileSave();

    // File > Open: asks for an ELF file, then LoadElfFile.
    void OnFileOpen();
    // Adds the file's sized symbols to the symbol list: the file is loaded in
    // the background after any file still loading, and its rows join the
    // list all at once when they are ready.
    void LoadElfFile(const QString& path);
    // The file of the last LoadElfFile (the command line's or File > Open's);
    // empty when none.
    const QString& LastElfFile() const { return m_lastElfFile; }
    // The port and line settings in use: those of the open port, else what
    // the form shows.
    void PortInUse(QString* port, LineSettings* line);
    // The background loads of the symbol list (made on first use).
    SymbolLoader& ElfLoader();

    // The Open/Close button.
    void OnBnClickedOpen();
    // A double-click on a row of the symbol list: the row's read through the
    // connection, its request line in the log when it goes on the line, and
    // its value (or a mark) right behind that line.
    void OnSymbolListDblClk(const QModelIndex& index);

    bool Connected() const { return m_bConnected; }
    // The connection to the target, for the parts of the program that read
    // through it. Results come on the connection's thread: post them here.
    Connection& Link() { return m_link; }
    const Connection& Link() const { return m_link; }
    // The line settings of the last Open click, the rate as typed or picked.
    const LineSettings& LastLineSettings() const { return m_lineSettings; }
    // Puts a port (unless empty) and line settings on the form's lists, but
    // only while the port is closed: an open port keeps the settings it was
    // opened with on show. Returns 0, or -1 when the port is open.
    int ApplyPortSettingsWhenClosed(const QString& port, const LineSettings& settings);
    SymbolListModel& SymbolModel() { return m_symbolRows; }

    // Picks the file for File > Open; returns an empty path when cancelled.
    // The open-file dialog by default; tests put their own here.
    std::function<QString(QWidget* parent)> m_chooseElfFile;

    QWidget* Control(ControlId id) const;
    QSize FormSize() const { return m_form.size(); }

    // The form window, in the scroll area; the controls are its children.
    QWidget m_form;

    CVoRichEdit m_log;
    QTableView m_taskList;
    QTableView m_symbolList;
    QComboBox m_cbPort;
    QComboBox m_cbBaud;
    QComboBox m_cbParity;
    QComboBox m_cbStopBits;
    PortSettings m_portSettings = 0;

private:
    // A double-clicked row waiting for its turn on the line.
    struct WatchRequest {
        QByteArray name;
        uint32_t address = 0;
        int32_t size = 0;
        bool behind = false;  // submitted while the one before it was on the line
    };
    void CreateControls();
    void SetPortControlsEnabled(bool enabled);
    // Returns ComPort::Close's result.
    int32_t CloseConnection();
    void ShowCommError();
    LineSettings LineSettingsFromForm();

    // Puts waiting double-clicks through to the connection: the front one
    // with its request line, and up to kWatchesAhead in all, so that each
    // goes on the line straight after the reply before it.
    void StartNextWatch();
    // Submits a waiting read; false when it cannot go (it is then marked
    // once it is at the front).
    bool SubmitWatch(const WatchRequest& w);
    void OnWatchDone(const LinkResult& result);
    // The device went away: closed as by the Close button, and said why.
    void OnLinkLost();

    CMainFrame* m_frame;
    DialogBaseUnits m_baseUnits;
    QGroupBox m_comGroup;
    QLabel m_comLabel;
    QLabel m_baudLabel;
    QLabel m_parityLabel;
    QLabel m_stopBitsLabel;
    QPushButton m_open;
    QStandardItemModel m_taskRows;
    SymbolListModel m_symbolRows;
    std::unique_ptr<SymbolLoader> m_elfLoader;  // after m_symbolRows: stops before the rows go
    LogConsoleWatch m_watchLog;
    QString m_preferredPort;
    QString m_lastElfFile;
    QString m_openPort;  // the port of the last Open click
    bool m_bConnected = false;
    LineSettings m_lineSettings;
    Connection m_link;
    // The first m_watchSubmitted (0 to kWatchesAhead) entries are with the
    // connection: the front one on the line (its request line logged), the
    // others queued behind it there (each logged when the result before it
    // is shown). Enough of them to cover this thread's latency under load.
    static constexpr int kWatchesAhead = 8;
    std::deque<WatchRequest> m_watchQueue;
    int m_watchSubmitted = 0;
};

extern CTavrinView* g_pView;
