#include "view/tavrin_view.h"

#include <QHeaderView>
#include <QStyle>

#include "app/build_stamp.h"
#include "app/commands.h"
#include "app/frame_geometry.h"
#include "app/main_frame.h"
#include "log/log_message.h"
#include "view/port_list.h"
#include "view/report_list.h"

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
      m_symbolRows(0, static_cast<int>(std::size(kSymbolColumns)))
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

    FillPortList(&m_cbPort);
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
    m_frame->SetFrameRect(ShrinkFrameToForm(m_frame->geometry(), client, form));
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
    default:
        return false;
    }
}

void CTavrinView::OnFileNew() {}

void CTavrinView::OnFileSave() {}
