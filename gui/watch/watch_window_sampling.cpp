// The Watch window's live sampler: its lifecycle and the rows it follows.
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

namespace {

// The sampler's sink for the window: runs on the sampler's thread and posts
// each cycle, copied, to the window's thread, with the steady-clock time of
// the watch's first Start that its times count from. The queue is the event
// loop's, so a busy window makes samples wait, never lose them.
class WindowSink : public SampleSink {
public:
    using Deliver = std::function<void(const SampleCycle&, int64_t t0)>;
    using State = std::function<void(SamplerState, const QString&)>;
    WindowSink(QObject* context, const Sampler* sampler, Deliver deliver, State state)
        : m_context(context), m_sampler(sampler), m_deliver(std::move(deliver)), m_state(std::move(state))
    {
    }
    void OnCycle(const SampleCycle& cycle) override
    {
        QMetaObject::invokeMethod(
            m_context, [deliver = m_deliver, cycle, t0 = m_sampler->StartUs()] { deliver(cycle, t0); },
            Qt::QueuedConnection);
    }
    void OnState(SamplerState state, const std::string& reason) override
    {
        QMetaObject::invokeMethod(
            m_context, [s = m_state, state, text = QString::fromStdString(reason)] { s(state, text); },
            Qt::QueuedConnection);
    }

private:
    QObject* m_context;
    const Sampler* m_sampler;
    Deliver m_deliver;
    State m_state;
};

// The sampler's reason for a read the closed port refused, as opposed to a
// loss of the device.
constexpr const char* kClosedReason = "the port is closed";

}  // namespace

int WatchWindow::StartSampling(QString* error)
{
    // F5 while sampling: the watch already follows the rows; nothing starts
    // again, so nothing queued meets a new time base.
    if (Sampling()) {
        SyncItems();
        return 0;
    }
    return RunSampler(error);
}

int WatchWindow::RunSampler(QString* error)
{
    if (m_link == nullptr || !m_link->IsOpen()) {
        *error = WatchRefusalWithoutPort();
        return -1;
    }
    EnsureSampler();
    SyncItems();
    if (m_itemOfRow.empty()) {
        *error = tr("Nothing to sample: no watched path resolves.");
        return -1;
    }
    if (m_sampler->Start() == -1) {
        *error = tr("The sampler did not start: check the watched paths' sizes and rates.");
        return -1;
    }
    m_samplerT0 = m_sampler->StartUs();
    m_table.SetTimeOrigin(m_samplerT0);
    m_plot.SetTimeOrigin(m_samplerT0);
    ShowSamplerState(SamplerState::Sampling, QString());
    ClearStartRefusal();
    return 0;
}

void WatchWindow::EnsureSampler()
{
    if (m_sampler && m_samplerLink != m_link)
        EndSampler();  // another connection: another watch
    if (!m_sampler) {
        SamplerOptions options;
        options.ringSamples = 16;  // the table keeps the samples; the sampler's own ring is for its callers
        m_sampler = std::make_unique<Sampler>(*m_link, std::vector<WatchItem>{}, options);
        m_samplerLink = m_link;
        m_itemOfRow.clear();
        m_rowOfItem.clear();
        m_sink = std::make_unique<WindowSink>(
            this, m_sampler.get(),
            [this](const SampleCycle& cycle, int64_t t0) {
                for (const SampleCycle::Cell& cell : cycle.cells) {
                    const auto row = m_rowOfItem.find(cell.id);
                    if (!cell.ok || row == m_rowOfItem.end())
                        continue;  // an item removed since
                    const int at = m_table.RowOfId(row->second);
                    // A cycle queued before a reload moved the row is of the old address.
                    if (at >= 0 && m_table.RowAt(at).target.address == cell.address)
                        m_table.AddSample(at, t0 + cell.sample.timeUs, cell.sample.bytes.data(),
                                          cell.sample.bytes.size());
                }
            },
            [this](SamplerState state, const QString& reason) { ShowSamplerState(state, reason); });
        m_sampler->AttachSink(m_sink.get());
    }
}

void WatchWindow::SyncItems()
{
    if (!m_sampler)
        return;
    std::map<uint64_t, ItemLink> kept;
    for (int row = 0; row < m_table.Count(); ++row) {
        const WatchTableModel::Row& r = m_table.RowAt(row);
        if (!r.resolved || r.target.size == 0 || CheckRead(r.target.address, r.target.size) != nullptr)
            continue;
        auto found = m_itemOfRow.find(r.id);
        if (found == m_itemOfRow.end()) {
            WatchItem item;
            item.name = r.path.toStdString();
            item.address = r.target.address;
            item.size = r.target.size;
            item.rateHz = r.rateHz;
            const uint64_t id = m_sampler->AddItem(item);
            if (id == 0)
                continue;
            kept[r.id] = {id, item.address, item.size, item.rateHz};
            m_rowOfItem[id] = r.id;
            continue;
        }
        ItemLink link = found->second;
        if (link.address != r.target.address || link.size != r.target.size) {
            if (m_sampler->Retarget(link.item, r.target.address, r.target.size) == 0) {
                link.address = r.target.address;
                link.size = r.target.size;
            }
        }
        if (link.rateHz != r.rateHz && m_sampler->SetRate(link.item, r.rateHz) == 0)
            link.rateHz = r.rateHz;
        kept[r.id] = link;
        m_itemOfRow.erase(found);
    }
    // What is left has lost its row, or its row no longer resolves.
    for (const auto& [rowId, link] : m_itemOfRow) {
        m_sampler->RemoveItem(link.item);
        m_rowOfItem.erase(link.item);
    }
    m_itemOfRow = std::move(kept);
}

void WatchWindow::EndSampler()
{
    if (!m_sampler)
        return;
    // The recording's columns are this watch's items: it ends with it.
    StopRecording();
    // Stop hands every sample received to the sinks before it returns; the
    // window's share is still queued and arrives after this.
    m_sampler->Stop();
    m_sampler.reset();
    m_sink.reset();
    m_samplerLink = nullptr;
    m_itemOfRow.clear();
}

void WatchWindow::StopSampling()
{
    if (!Sampling())
        return;
    m_sampler->Stop();
    ShowSamplerState(SamplerState::Stopped, QString());
}

// The sampler says "device lost" for any end of the port; a port the user
// closed on the main form is not lost, it is closed.
void WatchWindow::ShowSamplerState(SamplerState state, const QString& reason)
{
    QString text = QString::fromLatin1(::SamplerStateText(state));
    if (state == SamplerState::Lost && m_link != nullptr && !m_link->IsLost() && reason == QLatin1String(kClosedReason))
        text = tr("closed: the port was closed on the main form");
    else if (state == SamplerState::BadChecksums && m_sampler)
        text = tr("bad checksums: %1 replies dropped").arg(m_sampler->BadChecksumReplies());
    else if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    m_samplerState.setText(text);
    // A recording that gets no more samples says so at once, and why.
    if (m_recording && (state == SamplerState::Lost || state == SamplerState::TargetNotAnswering ||
                        state == SamplerState::BadChecksums))
        ShowRecordError(tr("Recording to %1 gets no samples: %2").arg(m_recording->Path(), text));
    else if (m_recording && state == SamplerState::Stopped)
        ShowStatus(tr("Recording to %1: sampling stopped; it goes on at the next Start.").arg(m_recording->Path()));
}

void WatchWindow::ResetStatistics()
{
    m_table.ResetStatistics();
    if (m_sampler)
        m_sampler->ResetStats();
}
