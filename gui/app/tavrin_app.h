// The application object: starts the tool in a fixed order and owns the
// document and the main frame for the whole run.
#pragma once

#include <QRect>
#include <QSize>
#include <QStringList>

#include <memory>

#include "app/command_line.h"
#include "app/recent_file_list.h"

class CMainFrame;
class CTavrinDoc;
class WatchWindow;

class CTavrinApp {
public:
    CTavrinApp();
    ~CTavrinApp();

    // Start-up: settings key and recent-file list, then the document, the
    // frame and the view (whose own start-up runs before the frame is shown),
    // then the frame is shown. Returns 0, or -1 when the tool cannot start.
    // screen: the screen size the frame is laid out for; empty means the
    // primary screen's. commandLine: a port to put first and files to load.
    int InitInstance(QSize screen = QSize(), const CommandLineInfo& commandLine = {});
    // Writes the settings back; called once the event loop has ended.
    void ExitInstance();

    // The commands that reach the application: the About box and the Watch window.
    bool OnCommand(int command);
    void OnAppAbout();
    // Shows the Watch window; the first time, with the last session.
    void OnViewWatch();
    WatchWindow* Watch() const { return m_watch.get(); }

    CMainFrame* MainFrame() const { return m_frame.get(); }
    CTavrinDoc* Document() const { return m_doc.get(); }
    const RecentFileList& RecentFiles() const { return m_recentFiles; }

private:
    std::unique_ptr<CTavrinDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
    RecentFileList m_recentFiles;
    std::unique_ptr<WatchWindow> m_watch;  // made when first asked for
    QRect m_screenArea;        // where windows may go: the screen less its panels
};
