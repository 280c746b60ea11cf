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
#include "link/read_marks.h"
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
    // On the connection's thread: only post to this one.
    m_link.SetLostHandler([this](int) {
        QMetaObject::invokeMethod(this, &CTavrinView::OnLinkLost, Qt::QueuedConnection);
    });
    g_pView = this;
}

CTavrinView::~CTavrinView()
{
    // The connection's thread ends before the members it posts to go.
    m_link.Close();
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
        // Typed text is a value, not a new entry of the list, and it stays
        // as typed: "1" in the stop-bits list is not completed to "1.5".
        list->setInsertPolicy(QComboBox::NoInsert);
        list->setCompleter(nullptr);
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
    m_frame->SetFrameRect(ShrinkFrameToForm(m_frame->frameGeometry(), client, form));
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
    m_lastElfFile = path;
    ElfLoader().Queue(path);
}

void CTavrinView::PortInUse(QString* port, LineSettings* line)
{
    if (m_bConnected) {
        *port = m_openPort;
        *line = m_lineSettings;
        return;
    }
    *port = m_cbPort.currentText();
    *line = LineSettingsFromForm();
}

SymbolLoader& CTavrinView::ElfLoader()
{
    if (!m_elfLoader) {
        m_elfLoader = std::make_unique<SymbolLoader>(&m_symbolRows, m_frame->m_wndStatusBar, window());
        // Barrier reads before the first answered read go to the firmware's
        // own memory rather than to the double-clicked row.
        connect(m_elfLoader.get(), &SymbolLoader::LoadRangeFound, this,
                [this](quint32 address, quint32 size) { m_link.SetBarrierRange(address, size); });
    }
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
                    QString::fromUtf8(CommErrorText(m_link.Port())), QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("CommErrorBox"));
    box.setDetailedText(PortErrorDetail(m_link.Port()));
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

// The baud list offers the usual rates and takes any other typed as a
// positive whole number (230400, 921600, ...); anything else is rate 0,
// which the port refuses.
LineSettings CTavrinView::LineSettingsFromForm()
{
    const int baud = SelectedPosition(m_cbBaud);
    const int parity = SelectedPosition(m_cbParity);
    const int stopBits = SelectedPosition(m_cbStopBits);
    m_portSettings = MakePortSettings(baud, parity, stopBits);
    LineSettings settings = LineSettingsOf(m_portSettings);
    if (baud < 0) {
        bool ok = false;
        const uint rate = m_cbBaud.currentText().trimmed().toUInt(&ok);
        settings.baudRate = ok ? rate : 0;
    }
    return settings;
}

// Picks the list's entry reading `text`, or shows it typed when there is none.
static void ShowInList(QComboBox* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i).trimmed() == text) {
            list->setCurrentIndex(i);
            return;
        }
    }
    list->setEditText(text);
}

int CTavrinView::ApplyPortSettingsWhenClosed(const QString& port, const LineSettings& settings)
{
    if (m_bConnected)
        return -1;
    if (!port.isEmpty())
        ShowInList(&m_cbPort, port);
    ShowInList(&m_cbBaud, QString::number(settings.baudRate));
    if (settings.parity < std::size(kParities))
        m_cbParity.setCurrentIndex(settings.parity);
    if (settings.stopBits < std::size(kStopBits))
        m_cbStopBits.setCurrentIndex(settings.stopBits);
    return 0;
}

void CTavrinView::OnBnClickedOpen()
{
    if (m_bConnected) {
        if (CloseConnection() == -1)
            ShowCommError();
        return;
    }
    m_lineSettings = LineSettingsFromForm();
    // The list is editable: what it shows, picked or typed, is the port.
    const QByteArray name = m_cbPort.currentText().toUtf8();
    if (m_link.Open(name.constData(), m_lineSettings) == -1) {
        ShowCommError();
        return;
    }
    m_bConnected = true;
    m_openPort = m_cbPort.currentText();
    SetPortControlsEnabled(false);
    m_open.setText(QStringLiteral("Close"));
}

// The connection's thread ends before the port closes. Linux releases the
// descriptor even when close() reports a failure, so the form goes back to
// Closed either way. A read still on the line completes as not answered.
int32_t CTavrinView::CloseConnection()
{
    const int32_t closed = m_link.Close();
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
    WatchRequest request;
    request.name = m_symbolRows.NameText(row);
    if (ParseRowAddress(m_symbolRows.AddressText(row).constData(), &request.address) != 0
        || ParseRowSize(m_symbolRows.SizeText(row).constData(), &request.size) != 0)
        return;
    m_watchQueue.push_back(request);
    StartNextWatch();
    selection->select(m_symbolRows.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// One double-click on the line at a time, so that every reply lands behind
// its own request's line. The request line is written when the request goes
// out; a read that cannot go out gets its line and a mark at once. The reads
// behind it are already with the connection, which sends each from its own
// thread as soon as the reply before it is in: a round trip through this
// thread's event loop per read would leave the line idle for that long.
void CTavrinView::StartNextWatch()
{
    while (m_watchSubmitted == 0 && !m_watchQueue.empty()) {
        const WatchRequest& w = m_watchQueue.front();
        LogRequestLine(m_watchLog, w.name.constData(), w.size, w.address);
        if (SubmitWatch(w)) {
            m_watchSubmitted = 1;
            break;
        }
        ShowReadNotSent(m_watchLog, m_link.IsOpen() ? CheckRead(w.address, static_cast<uint32_t>(w.size)) : nullptr);
        m_watchQueue.pop_front();
    }
    // A read that cannot go is left waiting, and marked once it is in front.
    while (m_watchSubmitted > 0 && m_watchSubmitted < kWatchesAhead &&
           static_cast<size_t>(m_watchSubmitted) < m_watchQueue.size() &&
           SubmitWatch(m_watchQueue[static_cast<size_t>(m_watchSubmitted)])) {
        m_watchQueue[static_cast<size_t>(m_watchSubmitted)].behind = true;
        ++m_watchSubmitted;
    }
}

bool CTavrinView::SubmitWatch(const WatchRequest& w)
{
    const uint32_t size = static_cast<uint32_t>(w.size);
    return CheckRead(w.address, size) == nullptr && m_link.IsOpen() &&
           m_link.SubmitRead(w.address, size, LINK_DEFAULT_TIMEOUT_MS, [this](const LinkResult& r) {
               // On the connection's thread: shown on this one.
               QMetaObject::invokeMethod(this, [this, r] { OnWatchDone(r); }, Qt::QueuedConnection);
           }) == 0;
}

void CTavrinView::OnWatchDone(const LinkResult& result)
{
    if (m_watchSubmitted == 0 || m_watchQueue.empty())
        return;
    const WatchRequest w = m_watchQueue.front();
    m_watchQueue.pop_front();
    --m_watchSubmitted;
    const bool neverSent = result.sentUs == 0 &&
                           (result.status == LinkStatus::PortClosed || result.status == LinkStatus::Lost);
    if (w.behind && neverSent)
        ShowReadNotSent(m_watchLog, nullptr);  // as if it had been sent from here after the close
    else
        ShowReadResult(m_watchLog, result, static_cast<uint32_t>(w.size));
    if (m_watchSubmitted > 0) {
        // The read behind it went on the line when this reply came in, or
        // never did (the port closed or went away first).
        const WatchRequest& next = m_watchQueue.front();
        LogRequestLine(m_watchLog, next.name.constData(), next.size, next.address);
    }
    StartNextWatch();
}

void CTavrinView::OnLinkLost()
{
    if (!m_link.IsLost())
        return;  // closed or reopened since the notice was posted
    // A clean close keeps the port's record of the loss for the box.
    CloseConnection();
    ShowCommError();
}
