// The variables pane's tree over a VariableSource: top-level rows are the
// entries that pass the filter and the options, sorted by name as
// tavrin-cli vars sorts them (or by the column last clicked);
// members and elements are fetched when a row is first opened and kept
// until the filter changes.
//
// Index scheme: an index's internal id is the id of its parent's node (0
// for the top level), so a million top-level rows need no node each; a node
// is made only for a row whose children are asked for.
#pragma once

#include <QAbstractItemModel>

#include <memory>
#include <unordered_map>
#include <vector>

#include "watch/name_index.h"
#include "watch/variable_source.h"
#include "watch/variables_order.h"

class VariablesModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, TypeColumn, AddressColumn, SizeColumn, ColumnCount };

    // The MIME type of dragged rows: their paths, one per line (also given
    // as plain text).
    static const char* const kPathsMimeType;

    explicit VariablesModel(QObject* parent = nullptr);

    // Takes the source (null: empty) and shows it unfiltered.
    void SetSource(std::unique_ptr<VariableSource> source);
    const VariableSource* Source() const { return m_source.get(); }

    // Matches the entries whose name, or the path of one of their members
    // or elements ("motor.rpm", "rpm", "cfg.channels[2]"), holds text,
    // ignoring case; an element's index matches any index.
    void SetFilter(const QString& text);
    // The first row, at any depth, that the filter matches by its own path
    // (a member when the match was by member); invalid when none.
    QModelIndex FirstMatch();
    void SetVariablesOnly(bool on);
    void SetRamOnly(bool on);
    QString Filter() const { return m_filter; }

    // The node behind an index (any column); null for an invalid index.
    const VariableNode* NodeAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // Orders the top-level rows by a column; members and elements keep the
    // order of their declaration.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    struct Node {
        uint64_t parentId;  // 0: a top-level row
        int row;            // under its parent
        VariableNode data;
        bool childrenLoaded = false;
        std::vector<uint64_t> children;  // node ids
    };
    void Refilter();
    void Reorder();
    // The node of row `row` under parent node `parentId`, made on demand.
    uint64_t NodeIdFor(uint64_t parentId, int row) const;
    Node& LoadChildren(uint64_t id) const;
    const VariableNode& DataAt(const QModelIndex& index) const;

    std::unique_ptr<VariableSource> m_source;
    NameIndex m_names;
    QString m_filter;
    bool m_variablesOnly = false;
    bool m_ramOnly = false;
    VariablesSortKey m_sortKey = VariablesSortKey::Name;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<uint32_t> m_order;  // every source index, sorted
    std::vector<uint32_t> m_rank;   // source index -> place in m_order
    std::vector<uint8_t> m_marks;   // scratch of Refilter, kept between keystrokes
    std::vector<uint32_t> m_rows;  // top-level rows: source indices
    // Nodes live in a pool; the map finds a top-level row's node.
    mutable std::vector<Node> m_nodes;  // m_nodes[0] unused, so that id 0 means the root
    mutable std::unordered_map<uint32_t, uint64_t> m_topNodes;  // top-level row -> node id
    mutable VariableNode m_topCache;  // the last top-level row made, for data()
    mutable int m_topCacheRow = -1;
};
