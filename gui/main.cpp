#include <QApplication>

#include <cstdio>

#include "app/command_line.h"
#include "app/tavrin_app.h"

namespace {

bool AnswerHelpOrVersion(const CommandLineInfo& info)
{
    if (!info.showHelp && !info.showVersion)
        return false;
    std::fputs(qPrintable(info.showHelp ? CommandLineUsage() : VersionText()), stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // --help and --version need no display: answer them before the GUI
    // connects to one. Anything else, Qt's own options included, is parsed
    // after QApplication has taken what is its.
    {
        QStringList early;
        for (int i = 1; i < argc; ++i)
            early << QString::fromLocal8Bit(argv[i]);
        CommandLineInfo info;
        QString ignored;
        if (ParseCommandLine(early, &info, &ignored) == 0 && AnswerHelpOrVersion(info))
            return 0;
    }

    QApplication application(argc, argv);
    CommandLineInfo info;
    QString error;
    if (ParseCommandLine(QApplication::arguments().mid(1), &info, &error) != 0) {
        std::fprintf(stderr, "tavrin: %s\n%s", qPrintable(error), qPrintable(CommandLineUsage()));
        return 2;
    }
    if (AnswerHelpOrVersion(info))
        return 0;
    CTavrinApp app;
    if (app.InitInstance(QSize(), info) != 0)
        return 1;
    const int status = application.exec();
    app.ExitInstance();
    return status;
}
