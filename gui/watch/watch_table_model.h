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
    // The value cell's editor asks for its placeholder and tooltip here.
    static constexpr int EditHintRole = Qt::UserRole + 1;

    // Where an edit of the row's value stands.
    enum class EditState { None, Pending, Confirmed, Failed };
    // A range of the target that the ELF file loads read-only (code and
    // constants in flash): never written.
    struct ReadOnlyRange {
        uint32_t start = 0;
        uint32_t size = 0;
    };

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
        std::vector<uint8_t> minBytes;  // the samples that set min and max, shown
        std::vector<uint8_t> maxBytes;  // in the row's format as the value is
        std::unique_ptr<SampleRing> ring;
        bool plotted = false;
        int plotId = 0;  // the plot's series id, 0 when not plotted
        uint64_t id = 0;  // stays with the row when rows move or go
        EditState edit = EditState::None;
        QString editMessage;  // the error, or what the read-back confirmed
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
    // Min and max of every row start again from the next sample.
    void ResetStatistics();

    // Adds a row (marked if it does not resolve). Returns its row, or -1
    // when the table already has kMaxWatchRows rows.
    int AddPath(const QString& path, ValueFormat format = ValueFormat::Typed, double rateHz = 10);
    void RemoveRows(std::vector<int> rows);
    // Moves row `from` to stand at `to`.
    void MoveRowTo(int from, int to);
    void SetFormat(int row, ValueFormat format);
    void SetRate(int row, double hz);
    void SetBufferSamples(size_t samples);  // every ring, at most SampleRing::kMaxCapacity; their samples go
    size_t BufferSamples() const { return m_bufferSamples; }
    // The bytes all rings may hold together, at most SampleBudget::kDefaultBytes.
    void SetMemoryLimit(size_t bytes);
    size_t MemoryLimit() const { return m_budget.Limit(); }
    size_t MemoryUsed() const { return m_budget.Used(); }

    void SetReadOnlyRanges(std::vector<ReadOnlyRange> ranges) { m_readOnly = std::move(ranges); }
    // Why the row's value cannot be typed in, as a sentence; empty when it
    // can: base types, enums, bools, bitfields and data pointers that are
    // neither const nor in read-only memory and fit one write.
    QString EditRefusal(int row) const;
    // Why the row cannot go on the plot, as a sentence; empty when it can:
    // it must resolve to a number (an integer, enum, bool, pointer, float
    // or bitfield), not a struct, array or string.
    QString PlotRefusal(int row) const;
    bool IsBitfield(int row) const { return RowAt(row).resolved && RowAt(row).target.bitSize != 0; }
    // The bytes to write for text typed into row, parsed by the row's type
    // and checked against it. current: the bytes as last read (a bitfield
    // changes only its bits in them; for anything else they are not used).
    // Returns 0, or -1 with *error.
    int ParseEdit(int row, const QString& text, const std::vector<uint8_t>& current, std::vector<uint8_t>* bytes,
                  QString* error) const;
    void SetEditState(int row, EditState state, const QString& message);
    // The row that carries id now, or -1 when it is gone.
    int RowOfId(uint64_t id) const;

    int Count() const { return static_cast<int>(m_rows.size()); }
    const Row& RowAt(int row) const { return *m_rows[static_cast<size_t>(row)]; }
    Row& MutableRow(int row) { return *m_rows[static_cast<size_t>(row)]; }

    // One sample of row `row`: its bytes at time us (steady clock).
    void AddSample(int row, int64_t us, const uint8_t* bytes, size_t count);

    // The row's value as the table shows it ("" before the first sample).
    QString ValueText(int row) const;
    // Min and max in the row's format ("" before the first number).
    QString MinText(int row) const;
    QString MaxText(int row) const;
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
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A value typed into the value cell: EditRequested carries it to the
    // writer, which checks it before anything is sent.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString FormatName(ValueFormat format);

signals:
    void EditRequested(int row, const QString& text);

private:
    const TypeTable& RowTypes() const;
    bool RowBigEndian(const Row& row) const;
    QString EditTip(int row) const;
    QString BytesText(const Row& r, const std::vector<uint8_t>& bytes) const;
    void Resolve(Row& row) const;
    double AchievedHz(const Row& row) const;
    int64_t Now() const;
    TypeId SizeType(uint32_t size);

    const DebugInfo* m_info = nullptr;
    std::function<bool(const std::string&, uint32_t*, uint32_t*)> m_lookup;
    TypeTable m_sizeTypes;  // unsigned integers of 1, 2, 4, 8 bytes for untyped symbols
    TypeId m_sizeType[9] = {};
    SampleBudget m_budget;  // before the rows: their rings give back to it as they go
    std::vector<std::unique_ptr<Row>> m_rows;
    std::vector<bool> m_dirty;
    std::vector<ReadOnlyRange> m_readOnly;
    uint64_t m_nextId = 1;
    bool m_anyDirty = false;
    size_t m_bufferSamples = SampleRing::kDefaultCapacity;
    int64_t m_originUs = 0;
    std::function<int64_t()> m_clock;
    QTimer m_flushTimer;
    int m_flushes = 0;
};
