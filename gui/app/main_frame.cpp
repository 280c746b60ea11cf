#include "app/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>

#include "app/accelerators.h"
#include "app/app_texts.h"
#include "app/commands.h"
#include "app/frame_geometry.h"
#include "app/gripper_tool_bar.h"
#include "app/lock_keys.h"
#include "app/tavrin_app.h"
#include "view/tavrin_view.h"

// The toolbar's bitmap holds its button images side by side.
static constexpr QSize kButtonImage{16, 15};

CMainFrame::CMainFrame(CTavrinApp* app, QSize screen) : m_app(app), m_screen(screen)
{
    setObjectName(QStringLiteral("CMainFrame"));
}

CMainFrame::~CMainFrame()
{
    // The view goes first, while the frame it reports to is still whole.
    delete m_view;
    m_view = nullptr;
}

void CMainFrame::PreCreateWindow()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    SetFrameRect(InitialFrameRect(m_screen));
}

// A window's position is that of its outer frame, title bar included; its
// size is that of the area inside, so the frame's own borders come off.
// They are known once the window system has decorated the window; until
// then they count as none.
void CMainFrame::SetFrameRect(const QRect& frame)
{
    m_appliedBorders = frameGeometry().size() - size();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedSize(frame.size() - m_appliedBorders);
    move(frame.topLeft());
}

// A window manager decorates the window after it is shown, which changes the
// size of the outer frame: the first rectangle is applied to it again, and
// the frame shrunk to the form again, where the window now stands.
bool CMainFrame::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        if (isVisible() && frameGeometry().size() - size() != m_appliedBorders && !m_refitQueued) {
            m_refitQueued = true;
            QMetaObject::invokeMethod(this, &CMainFrame::RefitToBorders, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return handled;
}

void CMainFrame::RefitToBorders()
{
    m_refitQueued = false;
    if (!m_view || frameGeometry().size() - size() == m_appliedBorders)
        return;
    SetFrameRect(QRect(frameGeometry().topLeft(), InitialFrameRect(m_screen).size()));
    RecalcLayout();
    m_view->ResizeParentToFit();
}

int CMainFrame::OnCreate()
{
    CreateMenu();
    CreateToolBar();
    CreateStatusBar();
    m_view = new CTavrinView(this);
    setCentralWidget(m_view);
    m_accelerators = new AcceleratorTable(this, [this](int command) { OnCommand(command); });
    qApp->installEventFilter(this);
    setWindowTitle(QString::fromUtf8(kFrameTitle));
    return 0;
}

QAction* CMainFrame::AddCommand(int command, const char* text, const char* prompt, const char* icon)
{
    auto* action = new QAction(QString::fromUtf8(text), this);
    const QString promptText = QString::fromUtf8(prompt);
    action->setStatusTip(promptText.section(QLatin1Char('\n'), 0, 0));
    action->setToolTip(promptText.section(QLatin1Char('\n'), 1));
    action->setData(command);
    if (icon)
        action->setIcon(QIcon(QString::fromUtf8(icon)));
    connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    return action;
}

// The menu shows each item's key after a tab; the keys themselves belong to
// the accelerator table, so that they work the same wherever the focus is.
void CMainFrame::CreateMenu()
{
    const QPixmap strip(QStringLiteral(":/toolbar/toolbar.png"));
    m_open = AddCommand(ID_FILE_OPEN, "Open(&O)...\tCtrl+O", kPromptFileOpen, nullptr);
    m_save = AddCommand(ID_FILE_SAVE, "Save(&S)\tCtrl+S", kPromptFileSave, nullptr);
    m_watch = AddCommand(ID_VIEW_WATCH, "Watch window(&W)...\tCtrl+W", kPromptViewWatch, nullptr);
    m_exit = AddCommand(ID_APP_EXIT, "Exit(&X)", kPromptAppExit, nullptr);
    m_about = AddCommand(ID_APP_ABOUT, "About Tavrin(&A)...", kPromptAppAbout, nullptr);
    m_open->setIcon(QIcon(strip.copy(QRect(QPoint(0 * kButtonImage.width(), 0), kButtonImage))));
    m_save->setIcon(QIcon(strip.copy(QRect(QPoint(1 * kButtonImage.width(), 0), kButtonImage))));
    m_about->setIcon(QIcon(strip.copy(QRect(QPoint(2 * kButtonImage.width(), 0), kButtonImage))));
    // Menus list their items by text alone.
    for (QAction* action : {m_open, m_save, m_watch, m_exit, m_about})
        action->setIconVisibleInMenu(false);

    QMenu* file = menuBar()->addMenu(QStringLiteral("File(&F)"));
    file->addAction(m_open);
    file->addAction(m_save);
    file->addAction(m_watch);
    file->addSeparator();
    file->addAction(m_exit);
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help(&H)"));
    help->addAction(m_about);
}

void CMainFrame::CreateToolBar()
{
    // Drawn with a gripper, but no docking: it stays at the top of the frame.
    m_wndToolBar = new GripperToolBar(this);
    m_wndToolBar->setObjectName(QStringLiteral("IDR_MAINFRAME"));
    m_wndToolBar->setIconSize(kButtonImage);
    m_wndToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_wndToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_wndToolBar->addAction(m_open);
    m_wndToolBar->addAction(m_save);
    m_wndToolBar->addSeparator();
    m_wndToolBar->addAction(m_about);
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
}

static QLabel* IndicatorPane(QWidget* parent, const char* widest)
{
    auto* pane = new QLabel(parent);
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pane->setAlignment(Qt::AlignCenter);
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QString::fromUtf8(widest)) + 8);
    return pane;
}

void CMainFrame::CreateStatusBar()
{
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setSizeGripEnabled(false);
    // The message pane: "Ready" while idle; a temporary message (a menu or
    // toolbar prompt) covers it while one is shown.
    auto* ready = new QLabel(QString::fromUtf8(kIdleMessage), m_wndStatusBar);
    ready->setObjectName(QStringLiteral("MessagePane"));
    m_wndStatusBar->addWidget(ready, 1);
    m_caps = IndicatorPane(m_wndStatusBar, kIndicatorCaps);
    m_num = IndicatorPane(m_wndStatusBar, kIndicatorNum);
    m_scroll = IndicatorPane(m_wndStatusBar, kIndicatorScroll);
    m_caps->setObjectName(QStringLiteral("ID_INDICATOR_CAPS"));
    m_num->setObjectName(QStringLiteral("ID_INDICATOR_NUM"));
    m_scroll->setObjectName(QStringLiteral("ID_INDICATOR_SCRL"));
    m_wndStatusBar->addPermanentWidget(m_caps);
    m_wndStatusBar->addPermanentWidget(m_num);
    m_wndStatusBar->addPermanentWidget(m_scroll);
    setStatusBar(m_wndStatusBar);
    UpdateLockIndicators();
    // Its height is that of its panes, for good: a part that comes and goes
    // (a load's progress bar) must not push the form.
    m_wndStatusBar->setFixedHeight(m_wndStatusBar->sizeHint().height());
}

void CMainFrame::UpdateLockIndicators()
{
    const LockKeyState keys = QueryLockKeys();
    m_caps->setText(keys.caps ? QString::fromUtf8(kIndicatorCaps) : QString());
    m_num->setText(keys.num ? QString::fromUtf8(kIndicatorNum) : QString());
    m_scroll->setText(keys.scroll ? QString::fromUtf8(kIndicatorScroll) : QString());
}

// The lock keys can change while another program has the keyboard, so the
// panes are read again whenever the tool gets it back, and after each lock key.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock)
            UpdateLockIndicators();
    } else if (event->type() == QEvent::ApplicationActivate && watched == qApp) {
        UpdateLockIndicators();
    }
    return false;
}

void CMainFrame::OnCommand(int command)
{
    if (m_view && m_view->OnCommand(command))
        return;
    if (m_app && m_app->OnCommand(command))
        return;
    if (command == ID_APP_EXIT)
        close();
    // Everything else (the edit keys, F6) has no handler: nothing happens.
}

void CMainFrame::RecalcLayout()
{
    QLayout* frameLayout = layout();
    frameLayout->invalidate();
    frameLayout->activate();
}
