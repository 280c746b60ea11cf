/*
 * Copies the list between memory and numbered settings keys, File1 upwards, one for each place up
 * to the capacity.
 */
#include "app/recent_file_list.h"

#include <QSettings>

static const char kSection[] = "Recent File List";

static QString EntryKey(int index)
{
    return QStringLiteral("File%1").arg(index + 1);
}

void RecentFileList::Load(QSettings& settings)
{
    m_files.clear();
    settings.beginGroup(kSection);
    for (int i = 0; i < m_capacity; ++i) {
        const QString file = settings.value(EntryKey(i)).toString();
        // Empty places are skipped, so the files after a gap move up.
        if (!file.isEmpty())
            m_files.append(file);
    }
    settings.endGroup();
}

void RecentFileList::Save(QSettings& settings) const
{
    settings.beginGroup(kSection);
    for (int i = 0; i < m_capacity; ++i) {
        // Keys past the end of the list are removed, or old entries would come back at the next
        // Load.
        if (i < m_files.size())
            settings.setValue(EntryKey(i), m_files[i]);
        else
            settings.remove(EntryKey(i));
    }
    settings.endGroup();
}
