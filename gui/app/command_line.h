// The program's command line: tavrin [--port PATH] [--watch] [FILE.elf ...].
// Without arguments the tool starts exactly as it always does; a file named
// here is loaded as File > Open loads it, and --port puts PATH at the top of
// the port list, selected.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLineInfo {
    QString port;       // empty: the first discovered port is selected
    QStringList files;  // ELF files to load, in order
    bool watch = false;  // open the Watch window too
    bool showHelp = false;
    bool showVersion = false;
};

// Parses the arguments after the program's name. Returns 0, or -1 with
// *error saying what was wrong.
int ParseCommandLine(const QStringList& arguments, CommandLineInfo* info, QString* error);

QString CommandLineUsage();
QString VersionText();
