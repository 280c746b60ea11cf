// Starts the real application as main() does, frame shown and active, and
// gives the tests its parts.
#pragma once

#include <QSize>

#include <functional>
#include <memory>

#include "app/main_frame.h"
#include "app/tavrin_app.h"
#include "view/tavrin_view.h"

class QTextCharFormat;

struct RunningApp {
    std::unique_ptr<CTavrinApp> app;

    CMainFrame* Frame() const { return app->MainFrame(); }
    CTavrinView* View() const { return app->MainFrame()->View(); }
};

// Null when the application did not start or its frame did not become the
// active window.
RunningApp StartApp(QSize screen = QSize(), const CommandLineInfo& commandLine = {});

// The text of the log and the colour of one of its characters.
QString LogText(const CVoRichEdit& log);
QColor LogColourAt(const CVoRichEdit& log, int position);

// Runs `action`, which is expected to show a modal message box, presses its
// OK button and returns "caption|text"; empty when no box came.
QString AnswerMessageBox(const std::function<void()>& action);

// The log's text after the build line.
QString LogAfterBuildLine(const CVoRichEdit& log);
