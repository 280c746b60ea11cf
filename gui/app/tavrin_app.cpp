#include "app/tavrin_app.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "app/about_dlg.h"
#include "app/app_texts.h"
#include "app/commands.h"
#include "app/main_frame.h"
#include "app/tavrin_doc.h"
#include "res/resources.h"
#include "view/tavrin_view.h"
#include "watch/watch_placement.h"
#include "watch/watch_window.h"

CTavrinApp::CTavrinApp() : m_recentFiles(kRecentFileCount) {}

CTavrinApp::~CTavrinApp()
{
    m_watch.reset();
    m_frame.reset();
    m_doc.reset();
}

static QSize PrimaryScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(1024, 768);
}

static QRect PrimaryScreenArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

int CTavrinApp::InitInstance(QSize screen, const CommandLineInfo& commandLine)
{
    // Qt needs nothing initialised for the controls, the rich text of the log
    // or the toolbar; there is no socket or component library to start.
    InitTavrinResources();
    QCoreApplication::setOrganizationName(QString::fromUtf8(kRegistryKey));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tavrin-48.png")));
    {
        QSettings settings;
        m_recentFiles.Load(settings);
    }

    m_doc = std::make_unique<CTavrinDoc>();
    if (!m_doc->OnNewDocument())
        return -1;
    m_frame = std::make_unique<CMainFrame>(this, screen.isEmpty() ? PrimaryScreenSize() : screen);
    m_screenArea = screen.isEmpty() ? PrimaryScreenArea() : QRect(QPoint(0, 0), screen);
    m_frame->PreCreateWindow();
    if (m_frame->OnCreate() == -1)
        return -1;
    CTavrinView* view = m_frame->View();
    view->SetPreferredPort(commandLine.port);
    view->OnInitialUpdate();
    for (const QString& file : commandLine.files)
        view->LoadElfFile(file);

    m_frame->show();
    if (commandLine.watch)
        OnViewWatch();
    return 0;
}

void CTavrinApp::ExitInstance()
{
    QSettings settings;
    m_recentFiles.Save(settings);
    if (m_watch) {
        QDir().mkpath(QFileInfo(WatchWindow::LastSessionFile()).path());
        QString error;
        m_watch->SaveSessionFile(WatchWindow::LastSessionFile(), &error);
    }
}

bool CTavrinApp::OnCommand(int command)
{
    if (command == ID_VIEW_WATCH) {
        OnViewWatch();
        return true;
    }
    if (command != ID_APP_ABOUT)
        return false;
    OnAppAbout();
    return true;
}

void CTavrinApp::OnViewWatch()
{
    if (!m_watch) {
        m_watch = std::make_unique<WatchWindow>();
        // Closing the main window ends the program, the Watch window or not.
        m_watch->setAttribute(Qt::WA_QuitOnClose, false);
        // One port, one Open/Close state: the window samples over the form's connection.
        m_watch->SetConnection(&m_frame->View()->Link());
        // A session's line settings reach the form, which takes them only while its port is closed.
        CTavrinView* view = m_frame->View();
        m_watch->SetLineSettingsTarget(
            [view](const QString& port, const LineSettings& line) { return view->ApplyPortSettingsWhenClosed(port, line); });
        m_watch->SetLineSettingsSource([view](QString* port, LineSettings* line) { view->PortInUse(port, line); });
        // The ELF of the command line or of the last File > Open, over the
        // last session's.
        m_watch->SetPreferredElf(view->LastElfFile());
        QStringList notes;
        m_watch->OpenLastSession(&notes);
        // Beside the main form, unless the last session says where it was.
        if (!m_watch->GeometryRestored()) {
            const QSize borders = m_frame->frameGeometry().size() - m_frame->size();
            const WatchPlacement place =
                PlaceWatchWindow(m_frame->frameGeometry(), m_watch->size() + borders, m_screenArea);
            m_watch->resize(place.frame.size() - borders);
            if (place.placed)
                m_watch->move(place.frame.topLeft());
        }
    }
    m_watch->show();
    m_watch->raise();
    m_watch->activateWindow();
}

void CTavrinApp::OnAppAbout()
{
    CAboutDlg about(m_frame.get());
    about.exec();
}
