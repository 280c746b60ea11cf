// The Watch window's export of the buffered samples.
#include "watch/watch_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#include "elf/output_escape.h"
#include "serial/receive_thread.h"
#include "watch/debug_variable_source.h"
#include "watch/ring_csv.h"
#include "watch/symbol_variable_source.h"
#include "watch/value_edit_delegate.h"
#include "watch/watch_files.h"
#include "watch/watch_writer.h"
#include "watch/watch_window_text.h"

// A cancelled dialog gives an empty path and leaves the status line alone; otherwise the line
// shows either the target or the error.
void WatchWindow::AskExportCsv()
{
    const QString path = ChooseFile(FileDialog::Export);
    if (path.isEmpty())
        return;
    QString error;
    ShowStatus(ExportCsv(path, &error) == 0 ? tr("Samples exported to %1.").arg(path) : error);
}

int WatchWindow::ExportCsv(const QString& file, QString* error) const
{
    std::vector<std::string> names;
    std::vector<const SampleRing*> rings;
    // Zero stands for no start yet. With a start at 5000 and an oldest sample at 3000 the origin
    // becomes 3000; with no start and rings beginning at 7000 and 4000 it becomes 7000, then 4000.
    int64_t origin = m_samplerT0;
    for (int row = 0; row < m_table.Count(); ++row) {
        const WatchTableModel::Row& r = m_table.RowAt(row);
        names.push_back(r.path.toStdString());
        // A row without a ring is pushed too, so that names and rings keep the same index.
        rings.push_back(r.ring.get());
        if (r.ring && r.ring->Count() > 0 && (origin == 0 || r.ring->TimeAt(0) < origin))
            origin = r.ring->TimeAt(0);
    }
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    if (out == nullptr) {
        *error = tr("%1: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    int failure = 0;
    const int32_t written = WriteRingsCsv(out, names, rings, origin, &failure);
    // Closing flushes the last buffered data and can fail by itself, for instance on a full disk;
    // an earlier write error is kept rather than overwritten.
    if (std::fclose(out) != 0 && written == 0)
        failure = errno;
    if (written == -1 || failure != 0) {
        *error = tr("%1: %2").arg(file, QString::fromLocal8Bit(strerror(failure ? failure : EIO)));
        return -1;
    }
    return 0;
}
