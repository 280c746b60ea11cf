#include "view/tavrin_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QStyle>
#include <QThread>

#include "app/app_texts.h"
#include "app/build_stamp.h"
#include "app/commands.h"
#include "app/frame_geometry.h"
#include "app/main_frame.h"
#include "log/log_message.h"
#include "serial/port_error_detail.h"
#include "view/port_list.h"
#include "view/report_list.h"
#include "protocol/frame.h"
#include "protocol/watch_text.h"

CTavrinView* g_pView = nullptr;

static constexpr ListColumn kTaskColumns[] = {
    {"ID", 40}, {"TaskName", 110}, {"State", 80}, {"Stack Max", 80},
    {"Stack Cur", 80}, {"switch", 50}, {"CPU Usage", 80},
};
static constexpr ListColumn kSymbolColumns[] = {{"Name", 130}, {"Address", 78}, {"Size", 40}};

static constexpr const char* kBaudRates[] = {"  1200", "  2400", "  4800", "  9600",
                                             " 19200", " 38400", " 57600", "115200"};
static constexpr const char* kParities[] = {" No", "Odd", "Even"};
static constexpr const char* kStopBits[] = {"  1", "1.5", "  2"};

CTavrinView::CTavrinView(CMainFrame* frame)
    : QScrollArea(frame), m_frame(frame), m_baseUnits(FormBaseUnits()),
      m_taskRows(0, static_cast<int>(std::size(kTaskColumns))),
      m_symbolRows(this)
{
    setObjectName(QStringLiteral("CTavrinView"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    CreateControls();
    g_pView = this;
}

CTavrinView::~CTavrinView()
{
    // The receive thread reads the port: it ends first, and what it had read
    // is still shown while the log exists.
    m_receiver.Stop();
    FeedBacklog();
    m_comPort.Close();
    g_pView = nullptr;
    // The form and its controls are members; keep the scroll area from
    // deleting the form a second time.
    takeWidget();
}

void CTavrinView::CreateControls()
{
    m_form.setObjectName(QStringLiteral("IDD_TAVRIN_FORM"));
    m_form.setFont(FormFont());
    m_form.setFixedSize(DialogUnitsToPixels(QRect(QPoint(0, 0), kFormSizeDialogUnits), m_baseUnits).size());

    m_taskList.setModel(&m_taskRows);
    m_symbolList.setModel(&m_symbolRows);
    for (QComboBox* list : {&m_cbPort, &m_cbBaud, &m_cbParity, &m_cbStopBits}) {
        list->setEditable(true);
        // Typed text is a value, not a new entry of the list.
        list->setInsertPolicy(QComboBox::NoInsert);
    }

    QWidget* const controls[] = {&m_log, &m_taskList, &m_symbolList, &m_comGroup, &m_cbPort,
                                 &m_comLabel, &m_baudLabel, &m_cbBaud, &m_open, &m_cbParity,
                                 &m_parityLabel, &m_cbStopBits, &m_stopBitsLabel};
    static_assert(std::size(controls) == kFormControls.size());
    QWidget* previous = nullptr;
    for (size_t i = 0; i < kFormControls.size(); ++i) {
        const FormControl& entry = kFormControls[i];
        QWidget* control = controls[i];
        control->setParent(&m_form);
        control->setObjectName(QString::fromUtf8(entry.name));
        QRect pixels = DialogUnitsToPixels(entry.dialogUnits, m_baseUnits);
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            // The template's height is the dropped-down list's; the box
            // itself is as high as its font needs.
            const int boxHeight = list->sizeHint().height();
            const int rowHeight = list->fontMetrics().height() + 2;
            list->setMaxVisibleItems(qMax(1, (pixels.height() - boxHeight) / rowHeight));
            pixels.setHeight(boxHeight);
        }
        control->setGeometry(pixels);
        // Template order is the stacking and the tab order.
        control->raise();
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
    m_comGroup.setTitle(QString::fromUtf8(FormControlNamed("IDC_COM_GROUP").text));
    m_comLabel.setText(QString::fromUtf8(FormControlNamed("IDC_COM_LABEL").text));
    m_baudLabel.setText(QString::fromUtf8(FormControlNamed("IDC_BAUD_LABEL").text));
    m_parityLabel.setText(QString::fromUtf8(FormControlNamed("IDC_PARITY_LABEL").text));
    m_stopBitsLabel.setText(QString::fromUtf8(FormControlNamed("IDC_STOPBITS_LABEL").text));
    m_open.setText(QString::fromUtf8(FormControlNamed("IDC_OPEN").text));
    for (QLabel* label : {&m_comLabel, &m_baudLabel, &m_parityLabel, &m_stopBitsLabel}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    setWidget(&m_form);

    connect(&m_open, &QPushButton::clicked, this, &CTavrinView::OnBnClickedOpen);
    connect(&m_symbolList, &QTableView::doubleClicked, this, &CTavrinView::OnSymbolListDblClk);
}

QWidget* CTavrinView::Control(ControlId id) const
{
    for (const FormControl& entry : kFormControls)
        if (entry.id == id)
            return m_form.findChild<QWidget*>(QString::fromUtf8(entry.name), Qt::FindDirectChildrenOnly);
    return nullptr;
}

void CTavrinView::OnInitialUpdate()
{
    m_frame->RecalcLayout();
    ResizeParentToFit();

    m_log.SetUp();
    LogMessage(LOG_BLUE, "Build: %s - %s\n", kBuildDate, kBuildTime);

    InsertListColumns(&m_taskList, kTaskColumns);
    StyleReportList(&m_taskList);
    InsertListColumns(&m_symbolList, kSymbolColumns);
    StyleReportList(&m_symbolList);

    for (int i = 0; i < static_cast<int>(std::size(kBaudRates)); ++i)
        m_cbBaud.insertItem(i, QString::fromUtf8(kBaudRates[i]));
    m_cbBaud.setCurrentIndex(7);
    m_cbBaud.setEnabled(true);

    FillFormPortList(&m_cbPort, m_preferredPort);
    m_cbPort.setCurrentIndex(m_cbPort.count() > 0 ? 0 : -1);

    for (int i = 0; i < static_cast<int>(std::size(kParities)); ++i)
        m_cbParity.insertItem(i, QString::fromUtf8(kParities[i]));
    m_cbParity.setCurrentIndex(0);
    m_cbParity.setEnabled(true);

    for (int i = 0; i < static_cast<int>(std::size(kStopBits)); ++i)
        m_cbStopBits.insertItem(i, QString::fromUtf8(kStopBits[i]));
    m_cbStopBits.setCurrentIndex(0);
    m_cbStopBits.setEnabled(true);
}

// In each dimension in which the view's client area is larger than the form
// the frame shrinks by the difference; the form scrolls in the others. Where
// it scrolls, the scroll bar takes room from the other dimension, which is
// then kept wide (or high) enough to show the form whole.
void CTavrinView::ResizeParentToFit()
{
    QSize client = contentsRect().size();
    const QSize form = m_form.size();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (client.height() < form.height())
        client.rwidth() -= bar;
    if (client.width() < form.width())
        client.rheight() -= bar;
    m_frame->SetFrameRect(ShrinkFrameToForm(QRect(m_frame->pos(), m_frame->size()), client, form));
    m_frame->RecalcLayout();
}

bool CTavrinView::OnCommand(int command)
{
    switch (command) {
    case ID_FILE_NEW:
        OnFileNew();
        return true;
    case ID_FILE_SAVE:
        OnFileSave();
        return true;
    case ID_FILE_OPEN:
        OnFileOpen();
        return true;
    default:
        return false;
    }
}

void CTavrinView::OnFileNew() {}

void CTavrinView::OnFileSave() {}

static QString ChooseElfFileByDialog(QWidget* parent)
{
    QFileDialog dialog(parent, QString::fromUtf8("打开文件"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("ELF File (*.elf)"));
    dialog.selectFile(QStringLiteral("*.elf"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

void CTavrinView::OnFileOpen()
{
    const QString path = m_chooseElfFile ? m_chooseElfFile(window()) : ChooseElfFileByDialog(window());
    if (path.isEmpty())
        return;
    LoadElfFile(path);
}

void CTavrinView::LoadElfFile(const QString& path)
{
    ElfLoader().Queue(path);
}

SymbolLoader& CTavrinView::ElfLoader()
{
    if (!m_elfLoader)
        m_elfLoader = std::make_unique<SymbolLoader>(&m_symbolRows, m_frame->m_wndStatusBar, window());
    return *m_elfLoader;
}

void CTavrinView::SetPortControlsEnabled(bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*>{&m_cbPort, &m_cbBaud, &m_cbParity, &m_cbStopBits,
                                                            &m_comLabel, &m_baudLabel, &m_parityLabel,
                                                            &m_stopBitsLabel})
        control->setEnabled(enabled);
}

void CTavrinView::ShowCommError()
{
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kAppTitle),
                    QString::fromUtf8(CommErrorText(m_comPort)), QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("CommErrorBox"));
    box.setDetailedText(PortErrorDetail(m_comPort));
    box.exec();
}

// The line-setting lists are editable. Their position is the code that is
// sent, so it must match what the list shows: a typed text that names an item
// (blanks aside, e.g. "9600") selects it, any other text is no selection (-1,
// which the port refuses), never the item that was picked before.
static int SelectedPosition(const QComboBox& list)
{
    const QString shown = list.currentText().trimmed();
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i).trimmed() == shown)
            return i;
    }
    return -1;
}

void CTavrinView::OnBnClickedOpen()
{
    if (m_bConnected) {
        if (CloseConnection() == -1)
            ShowCommError();
        return;
    }
    m_portSettings = MakePortSettings(SelectedPosition(m_cbBaud), SelectedPosition(m_cbParity),
                                      SelectedPosition(m_cbStopBits));
    // The list is editable: what it shows, picked or typed, is the port.
    const QByteArray name = m_cbPort.currentText().toUtf8();
    if (m_comPort.Open(name.constData(), m_portSettings) == -1) {
        ShowCommError();
        return;
    }
    m_bConnected = true;
    SetPortControlsEnabled(false);
    m_open.setText(QStringLiteral("Close"));
    m_receiver.Start(&m_comPort, this);
}

// The receive thread ends before the port closes, so it never reads a
// descriptor number that may already belong to another file. Linux releases
// the descriptor even when close() reports a failure, so the form goes back
// to Closed either way.
int32_t CTavrinView::CloseConnection()
{
    m_receiver.Stop();
    FeedBacklog();
    const int32_t closed = m_comPort.Close();
    m_bConnected = false;
    SetPortControlsEnabled(true);
    m_open.setText(QStringLiteral("Open"));
    return closed;
}

void CTavrinView::OnSymbolListDblClk(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    QItemSelectionModel* selection = m_symbolList.selectionModel();
    selection->setCurrentIndex(m_symbolRows.index(row, 0), QItemSelectionModel::NoUpdate);

    // The request is made from the row's texts, read back as shown.
    const QByteArray name = m_symbolRows.NameText(row);
    uint32_t address = 0;
    int32_t size = 0;
    if (ParseRowAddress(m_symbolRows.AddressText(row).constData(), &address) != 0
        || ParseRowSize(m_symbolRows.SizeText(row).constData(), &size) != 0)
        return;
    uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(static_cast<uint16_t>(size), address, request);
    m_comPort.Write(request, READ_REQUEST_SIZE);
    LogRequestLine(m_watchLog, name.constData(), size, address);
    selection->select(m_symbolRows.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Receive thread: a batch waits in the mailbox; it is fed on this thread.
void CTavrinView::BatchParked()
{
    QMetaObject::invokeMethod(this, &CTavrinView::OnSerialRx, Qt::QueuedConnection);
}

void CTavrinView::OnSerialRx()
{
    m_receiver.Deliver();
}

// A 1024-byte batch of short replies is dozens of log runs, each with its
// repaint: fed at once it would hold this thread for a noticeable time.
// Batches are therefore only taken here, and fed a slice of at most 15 ms
// per turn of the event loop, so that input, timers and painting keep their
// turns. Only when the backlog grows past its
// limit is it fed before the receive thread may read again: the line then
// waits, as it would for a log that cannot keep up, and memory stays bounded.
static constexpr qsizetype kBacklogLimit = 64 * 1024;
static constexpr qsizetype kSliceChunk = 64;
static constexpr qint64 kSliceMilliseconds = 15;

void CTavrinView::Feed(const uint8_t* bytes, uint32_t count)
{
    m_backlog.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
    while (m_backlog.size() - m_backlogStart > kBacklogLimit)
        FeedBacklogSlice();
    QueueBacklogSlice();
}

// Bytes are fed in order and each completed frame is shown before the next
// byte, whatever the slices.
void CTavrinView::FeedBacklogSlice()
{
    QElapsedTimer spent;
    spent.start();
    do {
        const qsizetype chunk = qMin(kSliceChunk, m_backlog.size() - m_backlogStart);
        const auto* data = reinterpret_cast<const uint8_t*>(m_backlog.constData() + m_backlogStart);
        m_backlogStart += chunk;
        FeedReplyBytes(&m_comPort.assembler, data, static_cast<size_t>(chunk), [this] { ShowReply(); });
    } while (m_backlogStart < m_backlog.size() && spent.elapsed() < kSliceMilliseconds);
    if (m_backlogStart == m_backlog.size()) {
        m_backlog.clear();
        m_backlogStart = 0;
    } else if (m_backlogStart >= kBacklogLimit) {
        m_backlog.remove(0, m_backlogStart);
        m_backlogStart = 0;
    }
}

void CTavrinView::QueueBacklogSlice()
{
    if (m_sliceQueued || m_backlogStart == m_backlog.size())
        return;
    m_sliceQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_sliceQueued = false;
        if (m_backlogStart < m_backlog.size())
            FeedBacklogSlice();
        QueueBacklogSlice();
    }, Qt::QueuedConnection);
}

// Everything received so far, now: a connection's last bytes are shown before
// the next Open resets the assembler.
void CTavrinView::FeedBacklog()
{
    while (m_backlogStart < m_backlog.size())
        FeedBacklogSlice();
}

void CTavrinView::ShowReply()
{
    ShowReplyText(m_watchLog, m_comPort.assembler.replyPayload, m_comPort.assembler.replyLength);
}

// The device went away (an adapter pulled out): the connection is closed as
// by the Close button, and the engineer is told why.
void CTavrinView::LinkLost(int systemError)
{
    NoteLinkLost(&m_comPort, systemError);
    const int32_t reason = m_comPort.errorCode;
    CloseConnection();
    m_comPort.errorCode = reason;
    ShowCommError();
}
