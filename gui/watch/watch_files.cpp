/*
 * Both functions work on the text of a path and leave it to the caller to create the file.
 */
#include "watch/watch_files.h"

#include <QDir>
#include <QFileInfo>

QString SuggestedFile(const QString& elfPath, const QString& what, const QString& suffix)
{
    if (elfPath.isEmpty())
        return QDir::current().filePath(QStringLiteral("watch-%1.%2").arg(what, suffix));
    // completeBaseName drops only the last extension: demo.v2.elf gives demo.v2.
    const QFileInfo elf(elfPath);
    return elf.absoluteDir().filePath(QStringLiteral("%1-%2.%3").arg(elf.completeBaseName(), what, suffix));
}

QString WithDefaultSuffix(const QString& chosen, const QString& suffix)
{
    // Whatever follows the last dot counts as an extension, so "run.1" stays.
    if (chosen.isEmpty() || !QFileInfo(chosen).suffix().isEmpty())
        return chosen;
    return chosen + QLatin1Char('.') + suffix;
}
