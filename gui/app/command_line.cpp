/*
 * Reads the arguments in one pass, left to right, into a freshly reset CommandLineInfo; usage and
 * version are returned as text for the caller to show. The first bad argument ends the parse with
 * -1 and a message, leaving in info what was read before it. When --port is repeated, the last one
 * wins.
 */
#include "app/command_line.h"

int ParseCommandLine(const QStringList& arguments, CommandLineInfo* info, QString* error)
{
    *info = CommandLineInfo{};
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" counts as a file name, and after "--" so does everything: "-- --watch" lists
        // a file called --watch.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            info->files.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            info->showHelp = true;
        } else if (argument == QLatin1String("--watch")) {
            info->watch = true;
        } else if (argument == QLatin1String("--version")) {
            info->showVersion = true;
        } else if (argument == QLatin1String("--port")) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                *error = QStringLiteral("--port needs a device path");
                return -1;
            }
            // Steps past the path, so that the loop does not read it again as a file.
            info->port = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--port="))) {
            // 7 is the length of "--port=", so --port=/dev/ttyUSB0 leaves /dev/ttyUSB0.
            info->port = argument.mid(7);
            if (info->port.isEmpty()) {
                *error = QStringLiteral("--port needs a device path");
                return -1;
            }
        } else {
            *error = QStringLiteral("unknown option %1").arg(argument);
            return -1;
        }
    }
    return 0;
}

QString CommandLineUsage()
{
    return QStringLiteral(
        "Usage: tavrin [--port PATH] [--watch] [FILE.elf ...]\n"
        "Watch the variables of a microcontroller over a serial line.\n"
        "\n"
        "  FILE.elf     load the file's symbols, as File > Open does\n"
        "  --port PATH  put PATH (e.g. /dev/ttyUSB0) at the top of the port list\n"
        "  --watch      open the Watch window as well (File > Watch window, Ctrl+W)\n"
        "  --help       show this help\n"
        "  --version    show the version\n");
}

QString VersionText()
{
    return QStringLiteral("tavrin 1.0.0.1\n");
}
