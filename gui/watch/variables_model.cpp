/*
 * Turns a source's entries into a filtered, sorted tree whose members are fetched on demand.
 * SetSource puts each top-level entry's name and member paths into m_names; Reorder sorts the
 * entries into m_order, and Refilter then picks the matching ones into m_rows, whose positions are
 * the tree's top rows. An index carries the pool id of its parent, 0 for a top-level row, and
 * NodeIdFor and LoadChildren add nodes to m_nodes as they are needed. Ids last only until the next
 * Refilter, so Reorder and Refilter run inside a model reset, in that order.
 */
#include "watch/variables_model.h"

#include <QMimeData>

#include <algorithm>
#include <functional>

#include "elf/output_escape.h"

namespace {

// Names from the file show their escapes, never raw control characters.
QString Visible(const std::string& text)
{
    return QString::fromStdString(Escaped(text.c_str()));
}

// The bounds of what an entry's members add to the filter's text: deep or
// wide types stop here rather than making a million entries a gigabyte.
constexpr int kMemberDepth = 4;
// Checked before a path is appended, so the last one may run past it; the entry's own name counts
// towards it too.
constexpr size_t kMemberBytes = 1024;

// Element indices as "[]", so that "channels[2]" finds "channels[]".
std::string WithoutIndices(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        out += path[i];
        if (path[i] != '[')
            continue;
        size_t j = i + 1;
        while (j < path.size() && path[j] >= '0' && path[j] <= '9')
            ++j;
        // Only digits closed by a bracket are dropped: "a[12]" gives "a[]", while "a[12" and
        // "a[x]" stay as they are. Stopping at j - 1 lets the loop's increment land on the
        // bracket, which is then copied.
        if (j > i + 1 && j < path.size() && path[j] == ']')
            i = j - 1;
    }
    return out;
}

// The paths of node's members and elements (an array by its first element
// only, its index as "[]"), each after a separator no query holds.
void AppendMemberPaths(const VariableSource& source, const VariableNode& node, int depth, std::string* text)
{
    if (!node.expandable || depth >= kMemberDepth || text->size() >= kMemberBytes)
        return;
    const std::vector<VariableNode> children = source.Children(node);
    for (const VariableNode& child : children) {
        if (text->size() >= kMemberBytes)
            return;
        *text += '\x01';
        *text += WithoutIndices(child.path);
        AppendMemberPaths(source, child, depth + 1, text);
        if (!child.label.empty() && child.label.front() == '[')
            break;  // the other elements have the same paths
    }
}

}  // namespace

const char* const VariablesModel::kPathsMimeType = "application/x-tavrin-watch-paths";

VariablesModel::VariablesModel(QObject* parent) : QAbstractItemModel(parent)
{
    // Slot 0 is a placeholder, so that id 0 can mean "no parent"; real nodes start at 1.
    m_nodes.resize(1);
}

void VariablesModel::SetSource(std::unique_ptr<VariableSource> source)
{
    beginResetModel();
    m_source = std::move(source);
    m_names.Clear();
    if (m_source) {
        const uint32_t count = m_source->TopCount();
        m_names.Reserve(count, static_cast<size_t>(count) * 16);
        std::string text;
        // Exactly one text is added per entry, in index order, so the numbers m_names.Filter
        // returns can be used as top-level indices.
        for (uint32_t i = 0; i < count; ++i) {
            if (!m_source->TopExpandable(i)) {
                m_names.Add(m_source->TopName(i));
                continue;
            }
            text.assign(m_source->TopName(i));
            AppendMemberPaths(*m_source, m_source->Top(i), 0, &text);
            m_names.Add(text);
        }
    }
    // Refilter reads m_order and m_rank, so they must be rebuilt first.
    Reorder();
    m_filter.clear();
    Refilter();
    endResetModel();
}

void VariablesModel::SetFilter(const QString& text)
{
    // An unchanged filter must not reset the model: a reset makes the view forget which rows are
    // open.
    if (text == m_filter)
        return;
    beginResetModel();
    m_filter = text;
    Refilter();
    endResetModel();
}

QModelIndex VariablesModel::FirstMatch()
{
    if (m_rows.empty())
        return {};
    // First the path as typed ("channels[2]" finds element 2), then with
    // any index ("channels[7]" in a shorter build's array still finds it).
    const std::string typed = FoldName(m_filter.toStdString());
    const std::string anyIndex = FoldName(WithoutIndices(m_filter.toStdString()));
    // Only the first 64 top-level rows, and below them 4096 children per node, are searched, which
    // bounds the work on a huge file.
    const int top = std::min<int>(static_cast<int>(m_rows.size()), 64);
    for (const bool exact : {true, false}) {
        const auto matches = [&](const QModelIndex& index) {
            const VariableNode* node = NodeAt(index);
            if (node == nullptr)
                return false;
            return exact ? FoldName(node->path).find(typed) != std::string::npos
                         : FoldName(WithoutIndices(node->path)).find(anyIndex) != std::string::npos;
        };
        // Depth first under each top-level row, in the tree's order.
        std::function<QModelIndex(const QModelIndex&, int)> search = [&](const QModelIndex& at,
                                                                          int depth) -> QModelIndex {
            if (matches(at))
                return at;
            // The same depth limit as in AppendMemberPaths, so the search reaches as deep as the
            // indexed text. hasChildren comes first because rowCount would load the children.
            if (depth >= kMemberDepth || !hasChildren(at))
                return {};
            const int rows = std::min(rowCount(at), 4096);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex found = search(index(row, 0, at), depth + 1);
                if (found.isValid())
                    return found;
                // Looked up again after the recursion, which may have grown the pool and moved its
                // nodes. The exact pass goes on through the elements, since the typed index may be
                // that of a later one.
                const VariableNode* node = NodeAt(index(row, 0, at));
                if (!exact && node != nullptr && !node->label.empty() && node->label.front() == '[')
                    break;  // the other elements have the same paths
            }
            return {};
        };
        for (int row = 0; row < top; ++row) {
            const QModelIndex found = search(index(row, 0), 0);
            if (found.isValid())
                return found;
        }
    }
    // Nothing was found within the limits, so the first row that passed the filter is taken.
    return index(0, 0);
}

void VariablesModel::SetVariablesOnly(bool on)
{
    if (on == m_variablesOnly)
        return;
    beginResetModel();
    m_variablesOnly = on;
    Refilter();
    endResetModel();
}

void VariablesModel::SetRamOnly(bool on)
{
    if (on == m_ramOnly)
        return;
    beginResetModel();
    m_ramOnly = on;
    Refilter();
    endResetModel();
}

void VariablesModel::Reorder()
{
    m_order.clear();
    m_rank.clear();
    if (!m_source)
        return;
    m_order = SortedTopOrder(*m_source, m_sortKey, m_sortOrder);
    // The inverse of m_order, from entry to place: an m_order of {2, 0, 1} gives an m_rank of {1,
    // 2, 0}.
    m_rank.resize(m_order.size());
    for (uint32_t place = 0; place < m_order.size(); ++place)
        m_rank[m_order[place]] = place;
}

void VariablesModel::sort(int column, Qt::SortOrder order)
{
    // Looked up by column number, so the keys must stay in the order of the columns.
    static constexpr VariablesSortKey kKeys[ColumnCount] = {VariablesSortKey::Name, VariablesSortKey::Type,
                                                           VariablesSortKey::Address, VariablesSortKey::Size};
    if (column < 0 || column >= ColumnCount || (kKeys[column] == m_sortKey && order == m_sortOrder))
        return;
    beginResetModel();
    m_sortKey = kKeys[column];
    m_sortOrder = order;
    Reorder();
    Refilter();
    endResetModel();
}

void VariablesModel::Refilter()
{
    // Opened rows are forgotten: their rows have moved.
    m_nodes.resize(1);
    // The map and the cached row are keyed by row number, which may stand for another entry from
    // here on.
    m_topNodes.clear();
    m_topCacheRow = -1;
    m_rows.clear();
    // With no source, or names that do not pair up with its entries, the tree stays empty.
    if (!m_source || m_names.Count() != m_source->TopCount())
        return;
    // The query loses its indices just as the indexed text did, so "channels[2]" matches any
    // element here; FirstMatch then looks for the element itself.
    const std::vector<uint32_t>& matches = m_names.Filter(WithoutIndices(m_filter.toStdString()));
    if (!m_variablesOnly && !m_ramOnly && matches.size() == m_order.size()) {
        m_rows = m_order;
        return;
    }
    for (uint32_t i : matches) {
        if (m_variablesOnly && !m_source->TopIsVariable(i))
            continue;
        if (m_ramOnly && !m_source->TopInRam(i))
            continue;
        m_rows.push_back(i);
    }
    // Few matches are sorted by their places; many are picked out of the
    // whole order in one pass, which costs less than sorting them.
    if (m_rows.size() < m_order.size() / 32) {
        // For 1,000,000 entries this sorts up to 31,249 matches; with fewer than 32 entries the
        // limit is 0 and the pass below is used.
        std::sort(m_rows.begin(), m_rows.end(), [this](uint32_t a, uint32_t b) { return m_rank[a] < m_rank[b]; });
        return;
    }
    m_marks.assign(m_order.size(), 0);
    for (uint32_t i : m_rows)
        m_marks[i] = 1;
    m_rows.clear();
    for (uint32_t i : m_order) {
        if (m_marks[i])
            m_rows.push_back(i);
    }
}

// Children get their ids together when their parent is loaded. A top-level row gets one on first
// need, and m_topNodes remembers it so that later calls return the same node. The caller must have
// checked that row is in range.
uint64_t VariablesModel::NodeIdFor(uint64_t parentId, int row) const
{
    if (parentId != 0)
        return LoadChildren(parentId).children[static_cast<size_t>(row)];
    const auto found = m_topNodes.find(static_cast<uint32_t>(row));
    if (found != m_topNodes.end())
        return found->second;
    const uint64_t id = m_nodes.size();
    m_nodes.push_back(Node{0, row, m_source->Top(m_rows[static_cast<size_t>(row)]), false, {}});
    m_topNodes.emplace(static_cast<uint32_t>(row), id);
    return id;
}

// The reference holds only until the pool next grows; keep the id, not the reference, across calls
// that may add nodes.
VariablesModel::Node& VariablesModel::LoadChildren(uint64_t id) const
{
    if (!m_nodes[id].childrenLoaded) {
        // Recorded as a flag rather than judged by the list, so a node that turns out to have no
        // children is not asked again.
        m_nodes[id].childrenLoaded = true;
        std::vector<VariableNode> children = m_source->Children(m_nodes[id].data);
        std::vector<uint64_t> ids;
        ids.reserve(children.size());
        for (size_t i = 0; i < children.size(); ++i) {
            ids.push_back(m_nodes.size());
            m_nodes.push_back(Node{id, static_cast<int>(i), std::move(children[i]), false, {}});
        }
        m_nodes[id].children = std::move(ids);  // the pool may have moved: index again
    }
    return m_nodes[id];
}

// The index names its parent, so a member is reached through the parent's child list. A top-level
// row that has no node is read through a one-row cache instead of being added to the pool, so
// scrolling does not grow it. The result may be overwritten by the next call for another row.
const VariableNode& VariablesModel::DataAt(const QModelIndex& index) const
{
    const uint64_t parentId = index.internalId();
    if (parentId != 0)
        return m_nodes[LoadChildren(parentId).children[static_cast<size_t>(index.row())]].data;
    const auto found = m_topNodes.find(static_cast<uint32_t>(index.row()));
    if (found != m_topNodes.end())
        return m_nodes[found->second].data;
    // Painting a screenful of top-level rows asks for each cell in turn.
    if (m_topCacheRow != index.row()) {
        m_topCache = m_source->Top(m_rows[static_cast<size_t>(index.row())]);
        m_topCacheRow = index.row();
    }
    return m_topCache;
}

const VariableNode* VariablesModel::NodeAt(const QModelIndex& index) const
{
    // Another model's internal id would mean nothing in this pool.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return &DataAt(index);
}

QModelIndex VariablesModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount || row >= rowCount(parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, quintptr{0});
    // The id stored is the parent's, not the row's own: if "motor" has id 1, its first member's
    // index is row 0 with id 1. Only the parent needs a node.
    return createIndex(row, column, static_cast<quintptr>(NodeIdFor(parent.internalId(), parent.row())));
}

QModelIndex VariablesModel::parent(const QModelIndex& child) const
{
    const uint64_t parentId = child.isValid() ? child.internalId() : 0;
    if (parentId == 0)
        return QModelIndex();
    // The parent's node keeps its own row and its parent's id, which is what index() would have
    // stored, so the two give equal indexes.
    const Node& node = m_nodes[parentId];
    return createIndex(node.row, 0, static_cast<quintptr>(node.parentId));
}

int VariablesModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_rows.size());
    // Testing expandable first keeps plain entries from getting a pool node just to report no
    // rows.
    if (parent.column() != 0 || !DataAt(parent).expandable)
        return 0;
    const uint64_t id = NodeIdFor(parent.internalId(), parent.row());
    return static_cast<int>(LoadChildren(id).children.size());
}

int VariablesModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

bool VariablesModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return !m_rows.empty();
    if (parent.column() != 0)
        return false;
    // Answered by the source directly, so laying out top-level rows builds no nodes and loads no
    // members.
    if (parent.internalId() == 0)
        return m_source->TopExpandable(m_rows[static_cast<size_t>(parent.row())]);
    return DataAt(parent).expandable;
}

QVariant VariablesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Other roles leave before DataAt, which may have to build a node.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    const VariableNode& node = DataAt(index);
    if (role == Qt::ToolTipRole)
        return Visible(node.path);
    switch (index.column()) {
    case NameColumn:
        return Visible(node.label);
    case TypeColumn:
        return Visible(node.type);
    case AddressColumn:
        // Padded to eight digits, with the prefix kept out of the upper-casing: 0x1f4 shows as
        // "0x000001F4".
        return QStringLiteral("0x") + QString::number(node.address, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    case SizeColumn:
        return QString::number(node.size);
    default:
        return QVariant();
    }
}

QVariant VariablesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char* const kNames[ColumnCount] = {"Name", "Type", "Address", "Size"};
    return section >= 0 && section < ColumnCount ? tr(kNames[section]) : QVariant();
}

Qt::ItemFlags VariablesModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList VariablesModel::mimeTypes() const
{
    return {QString::fromLatin1(kPathsMimeType), QStringLiteral("text/plain")};
}

QMimeData* VariablesModel::mimeData(const QModelIndexList& indexes) const
{
    QStringList paths;
    for (const QModelIndex& index : indexes) {
        // A selected row can bring one index per column; taking only the name column lists its
        // path once.
        if (index.column() != NameColumn)
            continue;
        // The path goes out as it is, without the escapes used for display, because the watch
        // resolves it.
        if (const VariableNode* node = NodeAt(index))
            paths << QString::fromStdString(node->path);
    }
    // Ownership passes to the caller. Both formats carry the same paths, one per line.
    auto* mime = new QMimeData;
    const QByteArray text = paths.join('\n').toUtf8();
    mime->setData(QString::fromLatin1(kPathsMimeType), text);
    mime->setText(QString::fromUtf8(text));
    return mime;
}
