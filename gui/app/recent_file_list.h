// The recent-file list kept under the settings key. Nothing in the tool adds
// to it (File > Open loads symbols, not a document), so it normally stays
// empty; entries found at start-up are kept and written back at exit.
#pragma once

#include <QStringList>

class QSettings;

class RecentFileList {
public:
    explicit RecentFileList(int capacity) : m_capacity(capacity) {}

    void Load(QSettings& settings);
    void Save(QSettings& settings) const;

    const QStringList& Files() const { return m_files; }

private:
    int m_capacity;
    QStringList m_files;
};
