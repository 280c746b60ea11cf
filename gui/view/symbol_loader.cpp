#include "view/symbol_loader.h"

#include <QEvent>
#include <QFile>
#include <QProgressBar>
#include <QStatusBar>
#include <QWidget>

#include <atomic>
#include <string>
#include <thread>

#include "elf/elf_segments.h"
#include "elf/symbol_rows.h"
#include "view/symbol_list_model.h"

namespace {

// The bar's scale; reading the symbols fills it to kReadShare, the sort and
// merge that follow take the rest.
constexpr int kBarMaximum = 1000;
constexpr int kReadShare = 900;
constexpr int kProgressIntervalMs = 50;

uint32_t Little32(const uchar* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t SymbolTableEntries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = file.read(52);
    const auto* h = reinterpret_cast<const uchar*>(header.constData());
    if (header.size() < 52 || h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[4] != 1)
        return 0;
    const uint32_t shoff = Little32(h + 32);
    const uint32_t shnum = h[48] | h[49] << 8;
    if (!file.seek(shoff))
        return 0;
    const QByteArray table = file.read(qint64{shnum} * 40);
    const auto* sections = reinterpret_cast<const uchar*>(table.constData());
    for (qsizetype at = 0; at + 40 <= table.size(); at += 40) {
        if (Little32(sections + at + 4) == 2)  // SHT_SYMTAB
            return Little32(sections + at + 20) / 16;
    }
    return 0;
}

// One file's load. The worker thread owns rows and the results until it has
// posted its end; the user-interface thread reads only the watch meanwhile.
struct SymbolLoader::Job {
    QString path;
    std::string encodedPath;
    SymbolRows rows;
    RowLoadWatch watch;
    uint64_t serial = 0;  // tells a late end of a cancelled job from this one's
    uint32_t expectedRows = 0;
    int result = -1;
    // The file's lowest loadable segment, for the connection's barriers.
    bool rangeFound = false;
    uint32_t rangeAddress = 0;
    uint32_t rangeSize = 0;
    std::thread worker;

    ~Job()
    {
        watch.stop = true;
        if (worker.joinable())
            worker.join();
    }
};

SymbolLoader::SymbolLoader(SymbolListModel* model, QStatusBar* statusBar, QWidget* window, QObject* parent)
    : QObject(parent), m_model(model)
{
    if (statusBar) {
        m_bar = new QProgressBar(statusBar);
        m_bar->setObjectName(QStringLiteral("SymbolLoadProgress"));
        m_bar->setRange(0, kBarMaximum);
        m_bar->setMaximumWidth(160);
        m_bar->setMaximumHeight(statusBar->fontMetrics().height() + 4);
        m_bar->setVisible(false);
        statusBar->addWidget(m_bar);
    }
    if (window)
        window->installEventFilter(this);
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &SymbolLoader::ShowProgress);
}

SymbolLoader::~SymbolLoader()
{
    m_job.reset();  // stops and joins the worker
}

void SymbolLoader::Queue(const QString& path)
{
    m_queue.append(path);
    if (!m_job)
        StartNext();
}

void SymbolLoader::Cancel()
{
    m_queue.clear();
    m_job.reset();
    m_progressTimer.stop();
    if (m_bar)
        m_bar->setVisible(false);
}

bool SymbolLoader::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close)
        Cancel();
    return QObject::eventFilter(watched, event);
}

void SymbolLoader::StartNext()
{
    auto job = std::make_unique<Job>();
    job->serial = ++m_jobsStarted;
    job->path = m_queue.takeFirst();
    job->encodedPath = QFile::encodeName(job->path).toStdString();
    job->expectedRows = SymbolTableEntries(job->path);
    // The list keeps showing its rows; the load builds on a copy of them.
    job->rows = m_model->Rows();
    Job* const running = job.get();
    m_job = std::move(job);
    const uint64_t serial = running->serial;
    running->worker = std::thread([this, running, serial] {
        running->rows.SetWatch(&running->watch);
        running->result = LoadElfSymbols(running->rows, running->encodedPath.c_str(), nullptr);
        running->rows.SetWatch(nullptr);
        if (running->result == 0)
            running->rangeFound = LowestLoadRange(running->encodedPath.c_str(), 16, &running->rangeAddress,
                                                  &running->rangeSize) == 0;
        // The end is handled on the user-interface thread, for this very job:
        // a cancelled one may already have been replaced.
        QMetaObject::invokeMethod(
            this, [this, serial] {
                if (m_job && m_job->serial == serial)
                    Finish();
            },
            Qt::QueuedConnection);
    });
    if (m_bar) {
        m_bar->setRange(0, kBarMaximum);
        m_bar->setValue(0);
        m_bar->setToolTip(m_job->path);
        m_bar->setVisible(true);
    }
    m_progressTimer.start();
}

void SymbolLoader::ShowProgress()
{
    if (!m_job || !m_bar)
        return;
    if (m_job->watch.placing.load(std::memory_order_relaxed)) {
        m_bar->setRange(0, kBarMaximum);
        m_bar->setValue(kReadShare);
        return;
    }
    if (m_job->expectedRows == 0) {
        m_bar->setRange(0, 0);  // a busy bar: the file did not say how many
        return;
    }
    const uint64_t taken = m_job->watch.taken.load(std::memory_order_relaxed);
    m_bar->setValue(static_cast<int>(std::min<uint64_t>(kReadShare - 1, taken * kReadShare / m_job->expectedRows)));
}

void SymbolLoader::Finish()
{
    std::unique_ptr<Job> done = std::move(m_job);
    done->worker.join();
    const QString path = done->path;
    const int result = done->result;
    if (result == 0)
        m_model->TakeRows(std::move(done->rows));
    const bool rangeFound = done->rangeFound;
    const uint32_t rangeAddress = done->rangeAddress, rangeSize = done->rangeSize;
    done.reset();
    if (!m_queue.isEmpty()) {
        StartNext();
    } else {
        m_progressTimer.stop();
        if (m_bar)
            m_bar->setVisible(false);
    }
    emit FileLoaded(path, result);
    if (rangeFound)
        emit LoadRangeFound(rangeAddress, rangeSize);
    if (!m_job)
        emit AllLoaded();
}
