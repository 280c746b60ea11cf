// The watch table: one row per watched path with its latest value in the
// row's own format, when it came, the rate asked for and achieved, the min
// and max seen, and a highlight while the value has just changed. Each row
// keeps its samples in a ring for the plot.
//
// Samples only update the rows' data; the view hears of it from Flush,
// which a timer calls at most ~30 times a second, so a fast line never
// turns into a repaint per sample.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "debuginfo/debug_info.h"
#include "debuginfo/value_format.h"
#include "watch/sample_ring.h"

class WatchTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PathColumn = 0, ValueColumn, FormatColumn, UpdatedColumn, RateColumn, MinColumn, MaxColumn, ColumnCount };
    static constexpr int kFlushIntervalMs = 33;     // ~30 repaints a second at most
    static constexpr int64_t kHighlightUs = 500000; // how long a change stays marked

    struct Row {
        QString path;
        bool resolved = false;
        QString error;             // why the path does not resolve
        VariablePath target;
        ValueFormat format = ValueFormat::Typed;
        double rateHz = 10;
        std::deque<int64_t> recent;  // sample times of the last second, for the achieved rate
        std::vector<uint8_t> bytes;  // the latest value
        int64_t lastUs = 0;          // 0: none yet
        int64_t changedUs = 0;
        bool haveNumber = false;
        double min = 0;
        double max = 0;
        std::unique_ptr<SampleRing> ring;
        bool plotted = false;
        int plotId = 0;  // the plot's series id, 0 when not plotted
    };

    explicit WatchTableModel(QObject* parent = nullptr);

    // The index paths resolve against (null: only symbols, typed by size);
    // re-resolves every row.
    void SetDebugInfo(const DebugInfo* info);
    // For files without debug information: name -> (address, size).
    void SetSymbolLookup(std::function<bool(const std::string&, uint32_t*, uint32_t*)> lookup);
    // Resolves every row again (after a rebuilt ELF): rows that no longer
    // resolve are marked, never dropped. Returns how many are marked.
    int Reresolve();

    // Adds a row (marked if it does not resolve). Returns its row.
    int AddPath(const QString& path, ValueFormat format = ValueFormat::Typed, double rateHz = 10);
    void RemoveRows(std::vector<int> rows);
    // Moves row `from` to stand at `to`.
    void MoveRowTo(int from, int to);
    void SetFormat(int row, ValueFormat format);
    void SetRate(int row, double hz);
    void SetBufferSamples(size_t samples);  // every ring; their samples go
    size_t BufferSamples() const { return m_bufferSamples; }

    int Count() const { return static_cast<int>(m_rows.size()); }
    const Row& RowAt(int row) const { return *m_rows[static_cast<size_t>(row)]; }
    Row& MutableRow(int row) { return *m_rows[static_cast<size_t>(row)]; }

    // One sample of row `row`: its bytes at time us (steady clock).
    void AddSample(int row, int64_t us, const uint8_t* bytes, size_t count);

    // The row's value as the table shows it ("" before the first sample).
    QString ValueText(int row) const;
    // Tells the view about the rows changed since the last flush.
    void Flush();
    int FlushesWithChanges() const { return m_flushes; }

    // The time the table shows beside samples: seconds since this.
    void SetTimeOrigin(int64_t us) { m_originUs = us; }
    // "Now" for the achieved rate and the highlight; the steady clock unless set.
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString FormatName(ValueFormat format);

private:
    void Resolve(Row& row) const;
    double AchievedHz(const Row& row) const;
    int64_t Now() const;
    TypeId SizeType(uint32_t size);

    const DebugInfo* m_info = nullptr;
    std::function<bool(const std::string&, uint32_t*, uint32_t*)> m_lookup;
    TypeTable m_sizeTypes;  // unsigned integers of 1, 2, 4, 8 bytes for untyped symbols
    TypeId m_sizeType[9] = {};
    std::vector<std::unique_ptr<Row>> m_rows;
    std::vector<bool> m_dirty;
    bool m_anyDirty = false;
    size_t m_bufferSamples = SampleRing::kDefaultCapacity;
    int64_t m_originUs = 0;
    std::function<int64_t()> m_clock;
    QTimer m_flushTimer;
    int m_flushes = 0;
};
