// The flat listing in the order the variable list shows it, without holding
// every row and without sorting them all. The variables are taken in name
// order, each walked in the name order of its members and the path order of
// its indices ("[10]" before "[1]"): that is the listing's order wherever no
// name is a prefix of its neighbour's ("buf[0].x" sorts after "buf2", an
// anonymous union's members among their parent's). Whether a type's walk
// keeps that order is worked out from its member names once. A first pass
// bounds each variable's rows (by its first and last row when its walk
// keeps the order, by walking it otherwise) and groups the variables whose
// rows interleave into runs; the second gives the rows, sorting only the
// runs that need it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debuginfo/debug_info.h"
#include "debuginfo/leaf_order.h"
#include "debuginfo/leaf_walk.h"
#include "elf/symbol_rows.h"

namespace {

char Fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// pattern is folded already.
bool ContainsFolded(const char* text, size_t n, const std::string& pattern)
{
    const size_t m = pattern.size();
    if (m > n)
        return false;
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m && Fold(text[i + k]) == pattern[k])
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

bool ContainsFolded(const std::string& text, const std::string& pattern)
{
    return ContainsFolded(text.data(), text.size(), pattern);
}

// The listing's total order: path, address, then where Leaves() has the row
// (variable, then the row's place in that variable's declaration order).
struct RowKey {
    std::string path;
    uint32_t address = 0;
    size_t variable = 0;
    uint64_t ordinal = 0;
};

bool Less(const char* pa, uint32_t aa, size_t va, uint64_t oa, const char* pb, uint32_t ab, size_t vb, uint64_t ob)
{
    const int c = CompareSymbolNames(pa, pb);
    if (c != 0)
        return c < 0;
    if (aa != ab)
        return aa < ab;
    if (va != vb)
        return va < vb;
    return oa < ob;
}

bool Less(const RowKey& a, const RowKey& b)
{
    return Less(a.path.c_str(), a.address, a.variable, a.ordinal, b.path.c_str(), b.address, b.variable, b.ordinal);
}

bool Less(const RowKey& a, const LeafPath& b, uint64_t ordinal)
{
    return Less(a.path.c_str(), a.address, a.variable, a.ordinal, b.path.c_str(), b.address, b.variable, ordinal);
}

bool Less(const LeafPath& a, uint64_t ordinal, const RowKey& b)
{
    return Less(a.path.c_str(), a.address, a.variable, ordinal, b.path.c_str(), b.address, b.variable, b.ordinal);
}

void Store(RowKey* key, const LeafPath& row, uint64_t ordinal)
{
    key->path.assign(row.path);
    key->address = row.address;
    key->variable = row.variable;
    key->ordinal = ordinal;
}

// Rows held back to be sorted: paths in one arena.
class RowBuffer {
public:
    void Add(const LeafPath& row, uint64_t ordinal)
    {
        rows_.push_back({static_cast<uint32_t>(text_.size()), row.address, row.type, row.size, row.variable, ordinal});
        text_.append(row.path);
        text_.push_back('\0');
    }

    template <typename Visit>
    void SortAndGive(LeafPath* out, Visit&& visit)
    {
        const char* text = text_.data();
        std::sort(rows_.begin(), rows_.end(), [text](const Held& a, const Held& b) {
            return Less(text + a.path, a.address, a.variable, a.ordinal, text + b.path, b.address, b.variable,
                        b.ordinal);
        });
        for (const Held& h : rows_) {
            out->path.assign(text + h.path);
            out->address = h.address;
            out->size = h.size;
            out->type = h.type;
            out->variable = h.variable;
            visit(*out);
        }
        rows_.clear();
        text_.clear();
    }

private:
    struct Held {
        uint32_t path;
        uint32_t address;
        TypeId type;
        uint64_t size;
        size_t variable;
        uint64_t ordinal;
    };
    std::vector<Held> rows_;
    std::string text_;
};

class SortedWalk {
public:
    SortedWalk(const TypeTable& types, LeafOrder& order, const std::string& pattern)
        : types_(types), order_(order), pattern_(pattern),
          plainPattern_(!pattern.empty() && pattern.find_first_of(".[]") == std::string::npos),
          digitPattern_(!pattern.empty() && pattern.find_first_not_of("0123456789") == std::string::npos)
    {
    }

    // The rows a value of type spells out when the walk over it is the same
    // at every depth; 0 when it is not (a loop, too deep, too many).
    uint64_t Rows(TypeId type, int level = 0, uint32_t* height = nullptr)
    {
        uint32_t scratch = 0;
        uint32_t& h = height ? *height : scratch;
        h = 0;
        const TypeId stripped = types_.Strip(type);
        const Type* t = types_.Get(stripped);
        if (!t || (!IsAggregate(t) && !(t->kind == TypeKind::Array && ExpandsElements(types_, t, order_.maxExpand))))
            return 1;
        if (IsAggregate(t) && t->members.empty())
            return 1;
        if (stripped >= order_.types.size())
            order_.types.resize(types_.Count());
        TypeRows& known = order_.types[stripped];
        if (known.state != TypeRows::UNKNOWN) {
            h = known.height;
            return known.rows;
        }
        if (level > MAX_LEAF_DEPTH)
            return 0;
        // Entered as irregular: a loop back to it finds it so.
        known.state = TypeRows::IRREGULAR;
        uint64_t rows = 0;
        uint32_t below = 0;
        bool regular = true;
        if (t->kind == TypeKind::Array) {
            uint32_t inner = 0;
            const uint64_t each = Rows(t->target, level + 1, &inner);
            regular = each != 0 && t->count <= UINT32_MAX / each;
            rows = regular ? t->count * each : 0;
            below = inner + 1;
        } else {
            for (size_t k = 0; k < t->members.size() && regular; ++k) {
                const TypeMember& m = t->members[k];
                uint32_t inner = 0;
                const uint64_t each = m.bitSize ? 1 : Rows(m.type, level + 1, &inner);
                rows += each;
                below = std::max(below, m.bitSize ? 1u : inner + 1);
                regular = each != 0 && rows <= UINT32_MAX;
            }
        }
        regular = regular && below <= MAX_LEAF_DEPTH;
        bool sorted = regular;
        if (regular && IsAggregate(t)) {
            const uint32_t first = static_cast<uint32_t>(order_.byName.size());
            for (size_t k = 0; k < t->members.size(); ++k)
                order_.byName.push_back(static_cast<uint32_t>(k));
            // Equal names keep their declaration order.
            std::sort(order_.byName.begin() + first, order_.byName.end(), [t](uint32_t x, uint32_t y) {
                const int c = CompareSymbolNames(t->members[x].name.c_str(), t->members[y].name.c_str());
                return c != 0 ? c < 0 : x < y;
            });
            order_.types[stripped].byName = first;
            const uint32_t* byName = order_.byName.data() + first;
            for (size_t n = 0; n < t->members.size() && sorted; ++n) {
                const TypeMember& m = t->members[byName[n]];
                // An anonymous member's rows stand among its parent's.
                sorted = !m.name.empty() && (m.bitSize || Sorted(m.type));
                if (sorted && n + 1 < t->members.size())
                    sorted = Apart(m, t->members[byName[n + 1]]);
            }
        } else if (regular) {
            sorted = Sorted(t->target);
        }
        // The vector may have grown meanwhile: look the entry up again.
        TypeRows& done = order_.types[stripped];
        done.sorted = sorted;
        done.rows = regular ? rows : 0;
        done.height = below;
        done.state = regular ? TypeRows::REGULAR : TypeRows::IRREGULAR;
        h = below;
        return done.rows;
    }

    // Whether the rows of a regular type come in path order from the walk.
    bool Sorted(TypeId type)
    {
        if (Rows(type) == 0)
            return false;
        const TypeId stripped = types_.Strip(type);
        // A leaf, or a struct without members: one row.
        if (stripped >= order_.types.size() || order_.types[stripped].state == TypeRows::UNKNOWN)
            return true;
        return order_.types[stripped].sorted;
    }

    // The largest character that can follow a member's own path in its rows:
    // nothing for a leaf, '.' for members below it, '[' for elements.
    char Lead(const TypeMember& m) const
    {
        if (m.bitSize)
            return '\0';
        const Type* t = types_.Get(types_.Strip(m.type));
        if (t && IsAggregate(t) && !t->members.empty())
            return '.';
        if (t && t->kind == TypeKind::Array && ExpandsElements(types_, t, order_.maxExpand))
            return '[';
        return '\0';
    }

    // All rows of a come before all rows of b, the next member by name.
    bool Apart(const TypeMember& a, const TypeMember& b) const
    {
        const std::string& x = a.name;
        const std::string& y = b.name;
        size_t i = 0;
        while (i < x.size() && i < y.size() && Fold(x[i]) == Fold(y[i]))
            ++i;
        if (i < x.size())
            return true;  // told apart within the names
        if (i == y.size())
            return false;  // the same name: rows tie
        return static_cast<unsigned char>(Lead(a)) < static_cast<unsigned char>(Fold(y[i]));
    }

    // The first (or last) row of a regular, sorted variable, whether or not
    // the pattern keeps it: a bound on the rows it gives.
    void Edge(const DebugVariable& v, size_t index, bool last, RowKey* key)
    {
        key->path.assign(v.name);
        key->variable = index;
        uint64_t address = v.address;
        uint64_t ordinal = 0;
        TypeId type = v.type;
        for (;;) {
            const Type* t = types_.Get(types_.Strip(type));
            if (t && IsAggregate(t) && !t->members.empty()) {
                const uint32_t* byName = order_.byName.data() + order_.types[types_.Strip(type)].byName;
                const uint32_t k = byName[last ? t->members.size() - 1 : 0];
                for (uint32_t j = 0; j < k; ++j)
                    ordinal += t->members[j].bitSize ? 1 : Rows(t->members[j].type);
                const TypeMember& m = t->members[k];
                key->path += '.';
                key->path += m.name;
                address += m.offset;
                if (m.bitSize)
                    break;
                type = m.type;
                continue;
            }
            if (t && t->kind == TypeKind::Array && ExpandsElements(types_, t, order_.maxExpand)) {
                const std::vector<uint32_t>& indices = IndexOrder(t->count);
                const uint32_t i = last ? indices.back() : indices.front();
                key->path += '[' + std::to_string(i) + ']';
                address += i * types_.Get(t->target)->byteSize;
                ordinal += i * Rows(t->target);
                type = t->target;
                continue;
            }
            break;
        }
        key->address = static_cast<uint32_t>(address);
        key->ordinal = ordinal;
    }

    // Gives the rows of variable index (its type regular) in name order,
    // each with its place in declaration order.
    template <typename Emit>
    void Regular(const DebugVariable& v, size_t index, Emit&& emit)
    {
        row_.path.assign(v.name);
        row_.variable = index;
        Walk(v.address, v.type, 0, 0, plainPattern_ && ContainsFolded(v.name, pattern_), emit);
    }

    // Whether a row below type could hold the pattern in a member name or an
    // index: the only places a pattern without '.', '[' or ']' can be.
    bool MayHold(TypeId type, int level = 0)
    {
        const TypeId stripped = types_.Strip(type);
        const Type* t = types_.Get(stripped);
        if (!t)
            return false;
        const bool array = t->kind == TypeKind::Array && ExpandsElements(types_, t, order_.maxExpand);
        if (!IsAggregate(t) && !array)
            return false;
        if (level > MAX_LEAF_DEPTH)
            return true;
        if (mayHold_.size() <= stripped)
            mayHold_.resize(types_.Count());
        if (mayHold_[stripped] != UNKNOWN)
            return mayHold_[stripped] == MAY;
        mayHold_[stripped] = MAY;  // a loop back to it cannot rule it out
        bool may = false;
        if (array) {
            char digits[24];
            for (uint64_t i = 0; digitPattern_ && i < t->count && !may; ++i) {
                const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(i));
                may = ContainsFolded(digits, static_cast<size_t>(n), pattern_);
            }
            may = may || MayHold(t->target, level + 1);
        } else {
            for (const TypeMember& m : t->members) {
                if (ContainsFolded(m.name, pattern_) || (!m.bitSize && MayHold(m.type, level + 1))) {
                    may = true;
                    break;
                }
            }
        }
        mayHold_[stripped] = may ? MAY : CANNOT;
        return may;
    }

    bool Plain() const { return plainPattern_; }

private:
    template <typename Emit>
    void Row(uint64_t address, uint64_t size, TypeId type, uint64_t ordinal, bool matched, Emit&& emit)
    {
        if (address > UINT32_MAX)
            return;
        if (!pattern_.empty() && !(plainPattern_ ? matched : ContainsFolded(row_.path, pattern_)))
            return;
        row_.address = static_cast<uint32_t>(address);
        row_.size = size;
        row_.type = type;
        emit(row_, ordinal);
    }

    // A subtree whose path so far does not hold the pattern is skipped when
    // nothing below can.
    bool Skip(bool matched, TypeId type)
    {
        return plainPattern_ && !matched && !MayHold(type);
    }

    template <typename Emit>
    void Walk(uint64_t address, TypeId type, int depth, uint64_t ordinal, bool matched, Emit&& emit)
    {
        const TypeId stripped = types_.Strip(type);
        const Type* t = types_.Get(stripped);
        const uint64_t size = types_.Get(type) ? types_.Get(type)->byteSize : 0;
        if (!t) {
            Row(address, size, type, ordinal, matched, emit);
            return;
        }
        if (IsAggregate(t)) {
            if (t->members.empty()) {
                Row(address, size, type, ordinal, matched, emit);
                return;
            }
            // Where each member's rows start in declaration order.
            std::vector<uint64_t>& first = Scratch(depth);
            first.resize(t->members.size());
            uint64_t sum = ordinal;
            for (size_t k = 0; k < t->members.size(); ++k) {
                first[k] = sum;
                sum += t->members[k].bitSize ? 1 : Rows(t->members[k].type);
            }
            const uint32_t* byName = order_.byName.data() + order_.types[stripped].byName;
            const size_t length = row_.path.size();
            for (size_t n = 0; n < t->members.size(); ++n) {
                const uint32_t k = byName[n];
                const TypeMember& m = t->members[k];
                const uint64_t at = first[k];
                const bool here = matched || (plainPattern_ && ContainsFolded(m.name, pattern_));
                if (m.bitSize) {
                    row_.path += '.';
                    row_.path += m.name;
                    Row(address + m.offset, (m.bitOffset + m.bitSize + 7) / 8, m.type, at, here, emit);
                } else if (!Skip(here, m.type)) {
                    if (!m.name.empty()) {
                        row_.path += '.';
                        row_.path += m.name;
                    }
                    Walk(address + m.offset, m.type, depth + 1, at, here, emit);
                }
                row_.path.resize(length);
            }
            return;
        }
        if (t->kind == TypeKind::Array && ExpandsElements(types_, t, order_.maxExpand)) {
            const uint64_t step = types_.Get(t->target)->byteSize;
            const uint64_t each = Rows(t->target);
            const size_t length = row_.path.size();
            char digits[24];
            for (const uint32_t i : IndexOrder(t->count)) {
                const int n = std::snprintf(digits, sizeof digits, "%u", i);
                const bool here =
                    matched || (digitPattern_ && ContainsFolded(digits, static_cast<size_t>(n), pattern_));
                if (Skip(here, t->target))
                    continue;
                row_.path += '[';
                row_.path.append(digits, static_cast<size_t>(n));
                row_.path += ']';
                Walk(address + i * step, t->target, depth + 1, ordinal + i * each, here, emit);
                row_.path.resize(length);
            }
            return;
        }
        Row(address, size, type, ordinal, matched, emit);
    }

    // Regular types are at most MAX_LEAF_DEPTH deep, so the walk never
    // resizes this while a level holds on to its vector.
    std::vector<uint64_t>& Scratch(int depth) { return scratch_[static_cast<size_t>(depth)]; }

    // 0 .. count-1 in the order their paths sort: "[10]" before "[1]",
    // since ']' sorts after the digits.
    const std::vector<uint32_t>& IndexOrder(uint64_t count)
    {
        std::vector<uint32_t>& order = order_.indices[count];
        if (order.size() != count) {
            order.resize(count);
            std::vector<std::string> texts(count);
            for (uint64_t i = 0; i < count; ++i) {
                order[i] = static_cast<uint32_t>(i);
                texts[i] = std::to_string(i) + ']';
            }
            std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
        }
        return order;
    }

    const TypeTable& types_;
    LeafOrder& order_;
    const std::string& pattern_;
    const bool plainPattern_;  // holds none of '.', '[' and ']'
    const bool digitPattern_;
    enum Holds : uint8_t { UNKNOWN, MAY, CANNOT };
    std::vector<Holds> mayHold_;  // by type, for this pattern
    std::vector<std::vector<uint64_t>> scratch_ = std::vector<std::vector<uint64_t>>(MAX_LEAF_DEPTH + 2);
    LeafPath row_;
};

}  // namespace

void DebugInfo::ListLeaves(const std::string& pattern, const std::function<void(const LeafPath&)>& visit,
                           uint64_t maxExpand) const
{
    std::string folded = pattern;
    for (char& c : folded)
        c = Fold(c);
    for (const DebugVariable& v : variables_)
        CompleteType(v.type);
    if (!leafOrder_ || leafOrder_->maxExpand != maxExpand) {
        leafOrder_ = std::make_unique<LeafOrder>();
        leafOrder_->maxExpand = maxExpand;
        std::vector<uint32_t>& byName = leafOrder_->variables;
        byName.resize(variables_.size());
        for (size_t i = 0; i < byName.size(); ++i)
            byName[i] = static_cast<uint32_t>(i);
        std::stable_sort(byName.begin(), byName.end(), [this](uint32_t a, uint32_t b) {
            return CompareSymbolNames(variables_[a].name.c_str(), variables_[b].name.c_str()) < 0;
        });
    }
    SortedWalk walk(types_, *leafOrder_, folded);
    // Rows per variable; 0 where the walk over its type is irregular, which
    // then takes the declaration-order walk and a sort of its own.
    std::vector<uint64_t> rows(variables_.size());
    uint64_t total = 0;
    for (size_t i = 0; i < variables_.size(); ++i) {
        rows[i] = walk.Rows(variables_[i].type);
        if (rows[i] > MAX_LEAVES_PER_VARIABLE)
            rows[i] = 0;
        total += rows[i] ? rows[i] : MAX_LEAVES_PER_VARIABLE;
    }
    if (total >= MAX_LEAVES) {
        // So many rows that the listing may stop early, where Leaves() stops.
        std::vector<LeafPath> all = Leaves(maxExpand);
        std::vector<uint32_t> order;
        for (size_t i = 0; i < all.size(); ++i)
            if (folded.empty() || ContainsFolded(all[i].path, folded))
                order.push_back(static_cast<uint32_t>(i));
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const int c = CompareSymbolNames(all[a].path.c_str(), all[b].path.c_str());
            return c != 0 ? c < 0 : all[a].address < all[b].address;
        });
        for (uint32_t i : order)
            visit(all[i]);
        return;
    }

    LeafPath out;
    std::vector<LeafPath> declared;
    // Gives the rows of variable i in its walk's order (sorted already for
    // an irregular one).
    auto rowsOf = [&](size_t i, auto&& emit) {
        const DebugVariable& v = variables_[i];
        if (rows[i]) {
            if (walk.Plain() && !ContainsFolded(v.name, folded) && !walk.MayHold(v.type))
                return;
            walk.Regular(v, i, emit);
            return;
        }
        declared.clear();
        LeafWalk old{types_, maxExpand, i, &declared, MAX_LEAVES_PER_VARIABLE};
        old.Walk(v.name, v.address, v.type, 0);
        std::vector<uint32_t> order;
        for (size_t k = 0; k < declared.size(); ++k)
            if (folded.empty() || ContainsFolded(declared[k].path, folded))
                order.push_back(static_cast<uint32_t>(k));
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return Less(declared[a].path.c_str(), declared[a].address, i, a, declared[b].path.c_str(),
                        declared[b].address, i, b);
        });
        for (uint32_t k : order)
            emit(declared[k], k);
    };

    // First pass: the runs of variables (in name order) whose rows must be
    // sorted together. A variable starts a run of its own when its least row
    // comes after every row before it; otherwise it joins the last run, and
    // that run the one before it while its least row is not past the rows
    // before that run.
    struct Run {
        size_t first;       // into the name order
        bool sorted;        // one variable whose rows came in order
        RowKey max;         // of the rows of this run and all before it
        bool anyBefore;     // rows before this run
        RowKey maxBefore;
    };
    std::vector<Run> runs;
    const std::vector<uint32_t>& byName = leafOrder_->variables;
    RowKey least, most, previous;
    for (size_t n = 0; n < byName.size(); ++n) {
        const size_t i = byName[n];
        bool any = false, inOrder = true;
        const DebugVariable& v = variables_[i];
        if (rows[i] && walk.Sorted(v.type)) {
            // The walk will give its rows in order: its first and last rows
            // (kept by the pattern or not) bound them, without a walk.
            if (walk.Plain() && !ContainsFolded(v.name, folded) && !walk.MayHold(v.type))
                continue;
            walk.Edge(v, i, false, &least);
            walk.Edge(v, i, true, &most);
            any = true;
        } else {
            rowsOf(i, [&](const LeafPath& row, uint64_t ordinal) {
                if (!any) {
                    any = true;
                    Store(&least, row, ordinal);
                    Store(&most, row, ordinal);
                } else {
                    if (!Less(previous, row, ordinal)) {
                        inOrder = false;
                        if (Less(row, ordinal, least))
                            Store(&least, row, ordinal);
                    }
                    if (Less(most, row, ordinal))
                        Store(&most, row, ordinal);
                }
                Store(&previous, row, ordinal);
            });
        }
        if (!any)
            continue;
        if (runs.empty() || Less(runs.back().max, least)) {
            Run run{n, inOrder, most, !runs.empty(), {}};
            if (run.anyBefore)
                run.maxBefore = runs.back().max;
            runs.push_back(std::move(run));
            continue;
        }
        while (runs.size() > 1 && !Less(runs.back().maxBefore, least)) {
            RowKey max = std::move(runs.back().max);
            runs.pop_back();
            runs.back().max = std::move(max);
        }
        Run& joined = runs.back();
        joined.sorted = false;
        if (Less(joined.max, most))
            joined.max = most;
    }

    // Second pass: each run's rows, straight from the walk when they came
    // in order, sorted otherwise.
    RowBuffer held;
    for (size_t r = 0; r < runs.size(); ++r) {
        const size_t begin = runs[r].first;
        const size_t end = r + 1 < runs.size() ? runs[r + 1].first : byName.size();
        if (runs[r].sorted) {
            rowsOf(byName[begin], [&](const LeafPath& row, uint64_t) { visit(row); });
            continue;
        }
        for (size_t n = begin; n < end; ++n)
            rowsOf(byName[n], [&](const LeafPath& row, uint64_t ordinal) { held.Add(row, ordinal); });
        held.SortAndGive(&out, visit);
    }
}
