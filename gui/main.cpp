#include <QApplication>

#include <cstdio>

#include "app/command_line.h"
#include "app/tavrin_app.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    CommandLineInfo info;
    QString error;
    if (ParseCommandLine(QApplication::arguments().mid(1), &info, &error) != 0) {
        std::fprintf(stderr, "tavrin: %s\n%s", qPrintable(error), qPrintable(CommandLineUsage()));
        return 2;
    }
    if (info.showHelp || info.showVersion) {
        std::fputs(qPrintable(info.showHelp ? CommandLineUsage() : VersionText()), stdout);
        return 0;
    }
    CTavrinApp app;
    if (app.InitInstance(QSize(), info) != 0)
        return 1;
    const int status = application.exec();
    app.ExitInstance();
    return status;
}
