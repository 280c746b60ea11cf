/*
 * Turns path strings into memory targets, and raw sample bytes into table cells, statistics and
 * plot samples. Resolve gives a row its address, size and type; AddSample stores bytes and marks
 * the row dirty; Flush, driven by a timer, announces dirty or highlighted rows, and data formats
 * them when the view asks. Types come from the debug information or from a small table of unsigned
 * integers, and a row's type id must be read in the table it was resolved against. Edits run the
 * other way: setData emits a request, ParseEdit makes the bytes and SetEditState records the
 * outcome. m_dirty runs parallel to m_rows.
 */
#include "watch/watch_table_model.h"

#include <QColor>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "debuginfo/target_resolver.h"
#include "debuginfo/value_parse.h"
#include "elf/output_escape.h"
#include "link/write_transaction.h"
#include "watch/numeric_value.h"

// Fills m_sizeType so that a byte count is its own index: entry 4 holds the id of uint32_t. Sizes
// without an entry, such as 3, stay 0, which Resolve takes as "no type". The flush timer runs from
// here on, even while the table is empty.
WatchTableModel::WatchTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    for (uint32_t size : {1u, 2u, 4u, 8u}) {
        Type t;
        t.kind = TypeKind::Base;
        t.encoding = BaseEncoding::Unsigned;
        t.byteSize = size;
        t.name = "uint" + std::to_string(size * 8) + "_t";
        m_sizeType[size] = m_sizeTypes.Add(t);
    }
    m_flushTimer.setInterval(kFlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &WatchTableModel::Flush);
    m_flushTimer.start();
}

// Microseconds. An injected clock must share its time base with the times given to AddSample,
// because the highlight and the achieved rate subtract one from the other.
int64_t WatchTableModel::Now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The enum's numeric value is the index, so the names must stand in the order of ValueFormat's
// enumerators.
QString WatchTableModel::FormatName(ValueFormat format)
{
    static const char* const kNames[] = {"typed", "dec", "hex", "signed", "float", "bin", "char"};
    return QString::fromLatin1(kNames[static_cast<int>(format)]);
}

// The pointer is kept, not owned, so the index must outlive its use here. Rows have to be resolved
// again at once: their type ids belong to the previous type table and would be looked up in the
// wrong one.
void WatchTableModel::SetDebugInfo(const DebugInfo* info)
{
    m_info = info;
    Reresolve();
}

void WatchTableModel::SetSymbolLookup(std::function<bool(const std::string&, uint32_t*, uint32_t*)> lookup)
{
    m_lookup = std::move(lookup);
    Reresolve();
}

// Debug information wins over the symbol lookup; with neither, the resolver gets no names at all.
// On failure row.target keeps its earlier contents, so row.resolved has to be checked before the
// target is relied on.
void WatchTableModel::Resolve(Row& row) const
{
    const std::string path = row.path.toStdString();
    row.resolved = false;
    row.error.clear();
    const bool debug = m_info != nullptr && m_info->HasDebugInfo();
    TargetResolver resolver;
    if (debug)
        resolver.AddDebugInfo(m_info);
    else if (m_lookup)
        resolver.SetSymbols(m_lookup);
    ResolvedTarget found;
    TargetResolver::Failure failure = TargetResolver::Failure::None;
    std::string why;
    // A target of size 0 counts as unresolved even when the resolver succeeds, as there would be
    // no bytes to read or show.
    if (resolver.Resolve(path, &found, &failure, &why) != 0 || found.size == 0) {
        row.error = debug || failure == TargetResolver::Failure::BadAddress
                        ? QString::fromStdString(why)
                        : QStringLiteral("'%1' is not in the loaded file").arg(row.path);
        return;
    }
    if (found.info != nullptr) {
        row.target = found.path;
    } else {
        // Untyped: a symbol of a file without debug information, or
        // ADDRESS:SIZE; typed by size only where the table's own types apply.
        row.target = VariablePath{};
        row.target.address = found.address;
        row.target.size = found.size;
        // The size test comes first because m_sizeType has just nine entries, 0 to 8. Without
        // debug information a 4-byte symbol becomes uint32_t, while one of 3 or 12 bytes gets
        // NO_TYPE and is shown as plain bytes. With debug information these ids are not used,
        // since RowTypes would then look them up in the debug table.
        row.target.type = !debug && found.size <= 8 && m_sizeType[found.size] != 0 ? m_sizeType[found.size] : NO_TYPE;
    }
    row.resolved = true;
}

int WatchTableModel::Reresolve()
{
    int marked = 0;
    for (auto& row : m_rows) {
        // Copied before Resolve overwrites the target, to tell a variable that stayed in place,
        // which keeps its value, statistics and samples, from one that moved.
        const VariablePath before = row->target;
        Resolve(*row);
        marked += !row->resolved;
        // A variable that moved or changed its size starts afresh.
        if (!row->resolved || row->target.address != before.address || row->target.size != before.size) {
            row->bytes.clear();
            // Back to "no sample yet", so AddSample does not take the first value from the new
            // address for a change and highlight it.
            row->lastUs = 0;
            row->haveNumber = false;
            row->minBytes.clear();
            row->maxBytes.clear();
            row->ring->Clear();  // the old address's values would stay in the plot's scale
        }
    }
    // With no rows, Count() - 1 would be -1 and give an invalid index.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(Count() - 1, ColumnCount - 1));
    return marked;
}

// Clearing haveNumber is enough to make the next number set both min and max, so the old doubles
// can stay. The latest value and the plot's ring are not touched.
void WatchTableModel::ResetStatistics()
{
    for (auto& row : m_rows) {
        row->haveNumber = false;
        row->minBytes.clear();
        row->maxBytes.clear();
    }
    if (!m_rows.empty())
        emit dataChanged(index(0, MinColumn), index(Count() - 1, MaxColumn));
}

int WatchTableModel::AddPath(const QString& path, ValueFormat format, double rateHz)
{
    if (Count() >= kMaxWatchRows)
        return -1;
    auto row = std::make_unique<Row>();
    row->path = path.trimmed();
    row->format = format;
    // Written so that zero, negative and NaN rates all fall back to 10 Hz.
    row->rateHz = rateHz > 0 ? rateHz : 10;
    row->ring = std::make_unique<SampleRing>(m_bufferSamples, &m_budget);
    // Ids start at 1 and are not reused after a removal, so an id held for a removed row cannot
    // come to mean a later one.
    row->id = m_nextId++;
    // Done before the insertion is announced, so the view's first look at the row already finds
    // its target or its error.
    Resolve(*row);
    const int at = Count();
    beginInsertRows(QModelIndex(), at, at);
    m_rows.push_back(std::move(row));
    m_dirty.push_back(false);
    endInsertRows();
    return at;
}

// Works on its own sorted copy without duplicates, from the highest row down, so that an erase
// does not shift the rows still to go: {3, 1, 3} becomes {1, 3}, then row 3 is erased and after it
// row 1. Numbers out of range are skipped.
void WatchTableModel::RemoveRows(std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it < 0 || *it >= Count())
            continue;
        beginRemoveRows(QModelIndex(), *it, *it);
        m_rows.erase(m_rows.begin() + *it);
        m_dirty.erase(m_dirty.begin() + *it);
        endRemoveRows();
    }
}

void WatchTableModel::MoveRowTo(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to)
        return;
    // Qt's destination is the row the moved one goes before, counted before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    // Erasing first makes `to` the final position in both directions. Moving row 1 to 3 in A B C D
    // leaves A C D, and inserting at 3 gives A C D B, while Qt was told 4. The dirty flag makes
    // the same move, or a pending repaint would go to another row.
    auto row = std::move(m_rows[static_cast<size_t>(from)]);
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, std::move(row));
    const bool dirty = m_dirty[static_cast<size_t>(from)];
    m_dirty.erase(m_dirty.begin() + from);
    m_dirty.insert(m_dirty.begin() + to, dirty);
    endMoveRows();
}

void WatchTableModel::SetFormat(int row, ValueFormat format)
{
    if (row < 0 || row >= Count())
        return;
    m_rows[static_cast<size_t>(row)]->format = format;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// A rate that is not above zero, NaN included, is ignored and the old one stays, unlike in
// AddPath, which puts 10 Hz in its place.
void WatchTableModel::SetRate(int row, double hz)
{
    if (row < 0 || row >= Count() || !(hz > 0))
        return;
    m_rows[static_cast<size_t>(row)]->rateHz = hz;
    emit dataChanged(index(row, RateColumn), index(row, RateColumn));
}

// The size is held to at least 1 and also serves rows added later.
void WatchTableModel::SetBufferSamples(size_t samples)
{
    m_bufferSamples = std::clamp<size_t>(samples, 1, SampleRing::kMaxCapacity);
    for (auto& row : m_rows)
        row->ring->Reset(m_bufferSamples);
}

// The limit can be lowered from the default but not raised above it: a larger request is cut to
// kDefaultBytes.
void WatchTableModel::SetMemoryLimit(size_t bytes)
{
    m_budget.SetLimit(std::min(bytes, SampleBudget::kDefaultBytes));
}

// `bytes` must hold `count` bytes, which are copied. No signal goes out from here; the row is
// marked and the next Flush reports it.
void WatchTableModel::AddSample(int row, int64_t us, const uint8_t* bytes, size_t count)
{
    if (row < 0 || row >= Count())
        return;
    Row& r = *m_rows[static_cast<size_t>(row)];
    // The first sample is not a change, as there is nothing to compare it with. The sizes are
    // compared before memcmp, which would otherwise read past the end of a shorter stored value.
    if (r.lastUs != 0 && (r.bytes.size() != count || std::memcmp(r.bytes.data(), bytes, count) != 0))
        r.changedUs = us;
    r.bytes.assign(bytes, bytes + count);
    r.lastUs = us;
    r.recent.push_back(us);
    // Keeps the last second, with its older end left out: at us = 5000000 a time of 4000000 goes
    // and 4000001 stays.
    while (!r.recent.empty() && r.recent.front() <= us - 1000000)
        r.recent.pop_front();
    const TypeTable& types = m_info != nullptr && m_info->HasDebugInfo() ? m_info->Types() : m_sizeTypes;
    const bool bigEndian = m_info != nullptr && m_info->HasDebugInfo() && r.target.bigEndian;
    double v = 0;
    // A struct, array or untyped row still shows its latest bytes, but gets no min, max or plot
    // samples.
    if (r.resolved &&
        NumericValue(bytes, count, types, r.target.type, bigEndian, BitRange{r.target.bitOffset, r.target.bitSize}, &v) == 0) {
        if (!r.haveNumber || v < r.min) {
            r.min = v;
            // The raw bytes are kept beside the number so that the minimum can be shown in
            // whatever format the row has later, not just the one in force now.
            r.minBytes.assign(bytes, bytes + count);
        }
        if (!r.haveNumber || v > r.max) {
            r.max = v;
            r.maxBytes.assign(bytes, bytes + count);
        }
        r.haveNumber = true;
        r.ring->Append(us, v);
    }
    m_dirty[static_cast<size_t>(row)] = true;
    m_anyDirty = true;
}

// Counts against the present time rather than the last sample's. The deque is trimmed only when a
// sample arrives, so without this check a silent row would go on showing its old rate.
double WatchTableModel::AchievedHz(const Row& row) const
{
    const int64_t now = Now();
    int n = 0;
    for (int64_t t : row.recent)
        n += t > now - 1000000;
    return n;
}

// Must make the same choice as Resolve, or a type id would be looked up in the wrong table.
const TypeTable& WatchTableModel::RowTypes() const
{
    return m_info != nullptr && m_info->HasDebugInfo() ? m_info->Types() : m_sizeTypes;
}

bool WatchTableModel::RowBigEndian(const Row& row) const
{
    return m_info != nullptr && m_info->HasDebugInfo() && row.target.bigEndian;
}

// The single rule for whether a value can be edited: flags, EditTip and ParseEdit all ask here, so
// the cell, its tooltip and the parser agree. The first reason that applies is returned.
QString WatchTableModel::EditRefusal(int row) const
{
    if (row < 0 || row >= Count())
        return tr("There is no such row.");
    const Row& r = RowAt(row);
    if (!r.resolved)
        return r.error;
    const TypeTable& types = RowTypes();
    const Type* t = types.Get(types.Strip(r.target.type));
    if (t == nullptr)
        return tr("%1 has no type, so its value has no text form to type in.").arg(r.path);
    const bool simple = t->kind == TypeKind::Base || t->kind == TypeKind::Enum || t->kind == TypeKind::Pointer;
    if (!simple)
        return tr("%1 has no single value to type in: edit one of its members or elements.").arg(r.path);
    if (t->kind == TypeKind::Pointer) {
        const Type* to = types.Get(types.Strip(t->target));
        if (to != nullptr && to->kind == TypeKind::Function)
            return tr("%1 points to code: it is not edited here.").arg(r.path);
    }
    // Asks about the row's own type, not the stripped one that the checks above use.
    if (IsConstType(types, r.target.type))
        return tr("%1 is const (%2): it is not written.")
            .arg(r.path, QString::fromStdString(TypeName(types, r.target.type)));
    // 64 bits, because a 4-byte target at 0xFFFFFFFC ends at 0x100000000, which would wrap to 0 in
    // 32 bits and miss the overlap. Both ends are exclusive: a range that stops exactly where the
    // target starts does not count, while one shared byte is enough to refuse.
    const uint64_t end = uint64_t{r.target.address} + r.target.size;
    for (const ReadOnlyRange& ro : m_readOnly) {
        if (r.target.address < uint64_t{ro.start} + ro.size && ro.start < end)
            return tr("%1 lies in read-only memory (code or constants in flash): it is not written.").arg(r.path);
    }
    if (const char* why = CheckWrite(r.target.address, r.target.size))
        return tr("%1 cannot be written: %2.").arg(r.path, QString::fromLatin1(why));
    return QString();
}

// *bytes is set only on success and *error only on failure. The refusal is checked again here,
// since the row may have changed since its editor was opened.
int WatchTableModel::ParseEdit(int row, const QString& text, const std::vector<uint8_t>& current,
                               std::vector<uint8_t>* bytes, QString* error) const
{
    const QString refusal = EditRefusal(row);
    if (!refusal.isEmpty()) {
        *error = refusal;
        return -1;
    }
    const Row& r = RowAt(row);
    std::vector<uint8_t> out(r.target.size, 0);
    // A bitfield shares its bytes with its neighbours, so parsing starts from the bytes last read
    // and the other bits go back as they were.
    if (r.target.bitSize != 0 && current.size() == out.size())
        out = current;
    std::string why;
    const QByteArray utf8 = text.trimmed().toUtf8();
    if (ParseValue(utf8.constData(), RowTypes(), r.target.type, RowBigEndian(r),
                   BitRange{r.target.bitOffset, r.target.bitSize}, out.data(), out.size(), &why) != 0) {
        *error = QString::fromStdString(why);
        return -1;
    }
    *bytes = std::move(out);
    return 0;
}

// Repaints at once instead of waiting for Flush, and covers the whole row.
void WatchTableModel::SetEditState(int row, EditState state, const QString& message)
{
    if (row < 0 || row >= Count())
        return;
    Row& r = MutableRow(row);
    r.edit = state;
    r.editMessage = message;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// Row numbers shift when rows are removed or moved, so work that finishes later should hold the id
// and look the row up here. The search is linear, and -1 means the row has gone.
int WatchTableModel::RowOfId(uint64_t id) const
{
    for (int row = 0; row < Count(); ++row) {
        if (m_rows[static_cast<size_t>(row)]->id == id)
            return row;
    }
    return -1;
}

QString WatchTableModel::EditTip(int row) const
{
    const Row& r = RowAt(row);
    const QString refusal = EditRefusal(row);
    if (!refusal.isEmpty())
        return tr("Not editable: %1").arg(refusal);
    QString tip = tr("Double-click to type a new value; it is checked against %1 before anything is sent.")
                      .arg(QString::fromStdString(TypeName(RowTypes(), r.target.type)));
    if (r.target.bitSize != 0)
        tip += QLatin1Char('\n') +
               tr("A bitfield is written by reading its bytes, changing its bits and writing the bytes back: "
                  "a change the firmware makes to the same bytes in between is lost.");
    return tip;
}

// The row must exist: unlike the setters, this does not check the range. An unresolved row shows
// its error in angle brackets.
QString WatchTableModel::ValueText(int row) const
{
    const Row& r = *m_rows[static_cast<size_t>(row)];
    if (!r.resolved)
        return QStringLiteral("<%1>").arg(r.error);
    if (r.lastUs == 0)
        return QString();
    return BytesText(r, r.bytes);
}

QString WatchTableModel::PlotRefusal(int row) const
{
    const Row& r = *m_rows[static_cast<size_t>(row)];
    if (!r.resolved)
        return tr("%1 does not resolve, so it has no number to plot.").arg(r.path);
    // Whether the type has a number is the same for any bytes of its size.
    const std::vector<uint8_t> zeros(r.target.size);
    // Because the probe uses zero bytes, a row can be judged before its first sample. NO_TYPE is
    // ruled out first, so NumericValue is not asked about a row without a type.
    double number = 0;
    if (r.target.type != NO_TYPE &&
        NumericValue(zeros.data(), zeros.size(), RowTypes(), r.target.type, RowBigEndian(r),
                     BitRange{r.target.bitOffset, r.target.bitSize}, &number) == 0)
        return QString();
    const QString type = r.target.type == NO_TYPE ? tr("%1 bytes without a type").arg(r.target.size)
                                                  : QString::fromStdString(TypeName(RowTypes(), r.target.type));
    return tr("%1 (%2) is not a number: only numbers can be plotted.").arg(r.path, type);
}

// Formatted anew from the stored bytes on each call, so a change of format shows in min and max
// without a new sample.
QString WatchTableModel::MinText(int row) const
{
    const Row& r = *m_rows[static_cast<size_t>(row)];
    return r.resolved && r.haveNumber ? BytesText(r, r.minBytes) : QString();
}

QString WatchTableModel::MaxText(int row) const
{
    const Row& r = *m_rows[static_cast<size_t>(row)];
    return r.resolved && r.haveNumber ? BytesText(r, r.maxBytes) : QString();
}

QString WatchTableModel::BytesText(const Row& r, const std::vector<uint8_t>& bytes) const
{
    const bool typed = m_info != nullptr && m_info->HasDebugInfo();
    const TypeTable& types = typed ? m_info->Types() : m_sizeTypes;
    if (r.target.type == NO_TYPE) {
        // An untyped symbol of an odd size: its bytes.
        QString text;
        // The row's format plays no part here: bytes 10, 255 and 1 give "0a ff 01", in memory
        // order.
        for (uint8_t b : bytes)
            text += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0'));
        return text.trimmed();
    }
    return QString::fromStdString(FormatValue(bytes.data(), bytes.size(), types, r.target.type,
                                              typed && r.target.bigEndian, r.format,
                                              BitRange{r.target.bitOffset, r.target.bitSize}));
}

void WatchTableModel::Flush()
{
    const int64_t now = Now();
    bool any = false;
    for (int row = 0; row < Count(); ++row) {
        const Row& r = *m_rows[static_cast<size_t>(row)];
        // A highlight that has just run out needs one more repaint too.
        const bool fading = r.changedUs != 0 && now - r.changedUs < kHighlightUs + 2 * kFlushIntervalMs * 1000;
        // A highlighted row is repainted on each tick without new samples. The window is 500000 +
        // 2 * 33 * 1000 = 566000 us, which leaves about two ticks after the highlight ends for the
        // repaint that clears it.
        if (m_dirty[static_cast<size_t>(row)] || fading) {
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            m_dirty[static_cast<size_t>(row)] = false;
            any = true;
        }
    }
    // Adds at most 1 for a flush, however many rows it reported.
    m_flushes += any;
    m_anyDirty = false;
}

// The table is flat, so a valid parent, being a cell, has no children.
int WatchTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int WatchTableModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant WatchTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return QVariant();
    const Row& r = *m_rows[static_cast<size_t>(index.row())];
    // The value column answers some roles itself; those that break out of the switch go on to the
    // handling all columns share. A failed edit's red therefore wins over the change highlight,
    // and other edit states still get the highlight.
    if (index.column() == ValueColumn) {
        switch (role) {
        case Qt::BackgroundRole:
            if (r.edit == EditState::Failed)
                return QColor(240, 120, 120);
            break;
        case Qt::ToolTipRole:
            if (r.edit == EditState::Failed || r.edit == EditState::Confirmed || r.edit == EditState::Pending)
                return r.editMessage + QLatin1Char('\n') + EditTip(index.row());
            return EditTip(index.row());
        case Qt::EditRole:
            if (!r.resolved || r.lastUs == 0)
                return QString();
            // The editor starts from the typed form whatever format the row displays, because
            // ParseEdit reads the text by the row's type.
            return QString::fromStdString(FormatValue(r.bytes.data(), r.bytes.size(), RowTypes(), r.target.type,
                                                      RowBigEndian(r), ValueFormat::Typed,
                                                      BitRange{r.target.bitOffset, r.target.bitSize}));
        case EditHintRole:
            return r.target.bitSize != 0 ? tr("bitfield: read-modify-write, may race the firmware's own writes")
                                         : tr("new value, Enter writes it");
        default:
            break;
        }
    }
    if (role == Qt::BackgroundRole) {
        if (!r.resolved)
            return QColor(255, 220, 220);
        if (r.changedUs != 0 && Now() - r.changedUs < kHighlightUs)
            return QColor(255, 245, 170);
        return QVariant();
    }
    if (role == Qt::ToolTipRole && !r.resolved)
        return r.error;
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case PathColumn: {
        // A name with control characters shows its escapes, never the raw bytes.
        const QString shown = QString::fromStdString(Escaped(r.path.toStdString().c_str()));
        return r.resolved ? shown : shown + QStringLiteral(" (missing)");
    }
    case ValueColumn:
        return ValueText(index.row());
    case FormatColumn:
        return FormatName(r.format);
    case UpdatedColumn:
        // Seconds since the origin with three decimals: a sample 2500000 us after it shows
        // "2.500".
        return r.lastUs == 0 ? QString() : QString::number(static_cast<double>(r.lastUs - m_originUs) / 1e6, 'f', 3);
    case RateColumn:
        return QStringLiteral("%1 / %2 Hz").arg(r.rateHz, 0, 'g', 6).arg(AchievedHz(r), 0, 'f', 0);
    case MinColumn:
        return MinText(index.row());
    case MaxColumn:
        return MaxText(index.row());
    default:
        return QVariant();
    }
}

// Evaluated on each call, so a row that stops resolving or comes to lie in a read-only range is no
// longer editable.
Qt::ItemFlags WatchTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == ValueColumn && index.row() < Count() && EditRefusal(index.row()).isEmpty())
        f |= Qt::ItemIsEditable;
    return f;
}

// Nothing is stored: true means the request was passed on, not that the value was written. The
// cell keeps showing the last sample until AddSample brings another.
bool WatchTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != ValueColumn || index.row() >= Count())
        return false;
    emit EditRequested(index.row(), value.toString());
    return true;
}

QVariant WatchTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // In the order of the Column enum, whose ColumnCount sizes the array; a new column needs its
    // name at the same position.
    static const char* const kNames[ColumnCount] = {"Path", "Value", "Format", "Updated (s)", "Rate asked / achieved",
                                                    "Min", "Max"};
    return section >= 0 && section < ColumnCount ? tr(kNames[section]) : QVariant();
}
