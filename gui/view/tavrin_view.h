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

#include "log/log_message.h"
#include "log/vo_rich_edit.h"
#include "serial/com_port.h"
#include "serial/port_settings.h"
#include "serial/receive_thread.h"
#include "view/dialog_units.h"
#include "view/form_controls.h"
#include "view/symbol_list_model.h"
#include "view/symbol_loader.h"

class CMainFrame;

class CTavrinView : public QScrollArea, private ReceiveHandOff {
    Q_OBJECT
public:
    explicit CTavrinView(CMainFrame* frame);
    ~CTavrinView() override;

    // The form's start-up, once, before the frame is first shown: the frame
    // shrunk to the form, the log set up with its build line, the lists'
    // columns and styles, and the line-setting lists filled and preset.
    void OnInitialUpdate();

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
    // The background loads of the symbol list (made on first use).
    SymbolLoader& ElfLoader();

    // The Open/Close button.
    void OnBnClickedOpen();
    // A double-click on a row of the symbol list: the row's read request to
    // the port, and its line in the log.
    void OnSymbolListDblClk(const QModelIndex& index);
    // Feeds the batches the receive thread has parked, on this thread.
    void OnSerialRx();
    // Presents the frame the reply assembler has just completed.
    void ShowReply();

    bool Connected() const { return m_bConnected; }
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
    bool m_bConnected = false;
    ComPort m_comPort;
    PortSettings m_portSettings = 0;
    ReceiveThread m_receiver;  // after m_comPort: stopped before the port goes

private:
    void CreateControls();
    void ResizeParentToFit();
    void SetPortControlsEnabled(bool enabled);
    // Returns ComPort::Close's result.
    int32_t CloseConnection();
    void ShowCommError();

    // Received bytes wait here until the event loop has a turn for them.
    void FeedBacklogSlice();
    void QueueBacklogSlice();
    void FeedBacklog();

    void BatchParked() override;
    void Feed(const uint8_t* bytes, uint32_t count) override;
    void LinkLost(int systemError) override;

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
    QByteArray m_backlog;  // received, not yet fed, bytes from m_backlogStart on
    qsizetype m_backlogStart = 0;
    bool m_sliceQueued = false;
    QString m_preferredPort;
};

extern CTavrinView* g_pView;
