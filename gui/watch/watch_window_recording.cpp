// The Watch window's recording: attached, detached, and its failures.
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

// Starts a recording in three steps: the sampler's items are brought in line with the rows, each
// row with an item becomes a column, and the opened file is attached as a second sink. Returns 0,
// or -1 with *error set; a refusal still ends the recording that ran before.
int WatchWindow::StartRecording(const QString& file, QString* error)
{
    StopRecording();
    if (m_link == nullptr || !m_link->IsOpen()) {
        *error = WatchRefusalWithoutPort();
        return -1;
    }
    // The watch exists before it runs, so the recording has its items.
    EnsureSampler();
    SyncItems();
    std::vector<RecordedColumn> columns;
    std::vector<WatchItem> items = m_sampler ? m_sampler->Items() : std::vector<WatchItem>{};
    // Filled in step with columns, so the same index names the row id and its column; rows without
    // an item are in neither.
    m_recordedRows.clear();
    const bool typed = m_info != nullptr && m_info->HasDebugInfo();
    for (int row = 0; row < m_table.Count(); ++row) {
        const WatchTableModel::Row& r = m_table.RowAt(row);
        const auto link = m_itemOfRow.find(r.id);
        if (link == m_itemOfRow.end())
            continue;
        for (const WatchItem& item : items) {
            if (item.id == link->second.item) {
                columns.push_back({item, typed, r.target});
                m_recordedRows.push_back(r.id);
            }
        }
    }
    if (columns.empty()) {
        *error = tr("Nothing to record: no watched path resolves.");
        return -1;
    }
    // The recording gets a type table of its own, so it does not depend on m_info staying loaded.
    auto types = typed ? std::make_shared<const TypeTable>(m_info->Types()) : nullptr;
    QPointer<WatchWindow> self(this);
    // The failure is queued to the window's thread because RecordingFailed destroys the very
    // recording that reports it.
    m_recording = WatchRecording::Open(
        file, std::move(columns), std::move(types),
        [self](int failure) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, failure] {
                    if (self)
                        self->RecordingFailed(failure);
                },
                Qt::QueuedConnection);
        },
        error);
    if (!m_recording) {
        ShowRecordError(*error);
        return -1;
    }
    m_sampler->AttachSink(m_recording.get());
    m_recordStartUs = SteadyMicros();
    m_recordTick.start();
    ShowRecordError(QString());
    ShowRecording();
    return 0;
}

void WatchWindow::StopRecording()
{
    if (!m_recording)
        return;
    // The sampler holds a bare pointer to the recording, so it is detached before Close and reset.
    if (m_sampler)
        m_sampler->DetachSink(m_recording.get());
    const QString path = m_recording->Path();
    const int failure = m_recording->Close();
    m_recording.reset();
    m_recordTick.stop();
    if (failure != 0)
        ShowRecordError(tr("Recording stopped: %1").arg(FileErrorText(path, failure)));
    else
        ShowStatus(tr("Recorded to %1.").arg(path));
}

// A write failed on the sampler's thread: the recording ends now, with the
// system's reason in red until the user dismisses it.
void WatchWindow::RecordingFailed(int)
{
    // The failure's number is not used here: StopRecording shows the one that Close returns, and
    // does nothing if the recording has already ended.
    StopRecording();
}

void WatchWindow::ShowRecordError(const QString& text)
{
    m_recordErrorText = text;
    if (text.isEmpty()) {
        m_recordError.hide();
        return;
    }
    // The label takes markup for its link, so a path or reason with "<" or "&" in it must be
    // escaped first.
    m_recordError.setText(text.toHtmlEscaped() + QStringLiteral(" <a href=\"dismiss\">%1</a>").arg(tr("Dismiss")));
    m_recordError.show();
    ShowStatus(QString());
}

void WatchWindow::ShowRecording()
{
    if (!m_recording)
        return;
    // Microseconds to seconds, shown without decimals: 12,400,000 gives 12.4 and reads "12 s".
    const double seconds = static_cast<double>(SteadyMicros() - m_recordStartUs) / 1e6;
    ShowStatus(tr("Recording to %1: %2 bytes, %3 s")
                   .arg(m_recording->Path())
                   .arg(QFileInfo(m_recording->Path()).size())
                   .arg(seconds, 0, 'f', 0));
}
