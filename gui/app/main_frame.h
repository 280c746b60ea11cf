// The main frame: a fixed-size top-level window with title bar, system menu
// and minimise button (no maximise button, no sizing), holding the menu, the
// toolbar, the status bar and the main view.
#pragma once

#include <QMainWindow>

class AcceleratorTable;
class CTavrinApp;
class CTavrinView;
class QAction;
class QLabel;
class QStatusBar;
class QToolBar;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // screen: the size of the screen the frame is placed on.
    CMainFrame(CTavrinApp* app, QSize screen);
    ~CMainFrame() override;

    // Window flags and the initial rectangle, before anything is created.
    void PreCreateWindow();
    // Menu, toolbar, status bar, the view and the title. Returns 0, or -1
    // when a part could not be made.
    int OnCreate();

    CTavrinView* View() const { return m_view; }
    AcceleratorTable* Accelerators() const { return m_accelerators; }

    // Routes a command: the view first, then the application, then the
    // frame itself.
    void OnCommand(int command);

    // Lays out the menu, toolbar, status bar and view for the current size.
    void RecalcLayout();
    // Moves and sizes the outer frame, title bar and borders included; it
    // stays unresizable by the user.
    void SetFrameRect(const QRect& frame);

    void UpdateLockIndicators();

    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* AddCommand(int command, const char* text, const char* prompt, const char* icon);
    void CreateMenu();
    void CreateToolBar();
    void CreateStatusBar();
    void RefitToBorders();

    CTavrinApp* m_app;
    QSize m_screen;
    CTavrinView* m_view = nullptr;
    AcceleratorTable* m_accelerators = nullptr;
    QAction* m_open = nullptr;
    QAction* m_save = nullptr;
    QAction* m_watch = nullptr;
    QAction* m_exit = nullptr;
    QAction* m_about = nullptr;
    QLabel* m_caps = nullptr;
    QLabel* m_num = nullptr;
    QLabel* m_scroll = nullptr;
    QSize m_appliedBorders;  // the outer frame's extra size when the rectangle was set
    bool m_refitQueued = false;
};
