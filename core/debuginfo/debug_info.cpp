/*
 * Loads debug information from a file image in memory, then finds variables by name, resolves
 * paths such as a.b[3] to an address and size, and lists variables expanded into leaves. Load
 * finds the sections, blanks damaged units, opens a DWARF session that fills types_, collects the
 * variables and names them. The session stays open because types are completed on demand:
 * ResolvePath and Leaves call CompleteType before looking inside a variable's type. byName_ and
 * byPlainName_ hold indexes into variables_, so that list must not be reordered once they are
 * built.
 */
#include "debuginfo/debug_info.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "debuginfo/debug_sections.h"
#include "debuginfo/leaf_order.h"
#include "debuginfo/leaf_walk.h"
#include "debuginfo/loader.h"

namespace {

// Counts the aggregates entered during one lookup, over all branches together.
constexpr int MAX_MEMBER_SEARCH = 1 << 16;

// Adapts the plain callback with a context pointer to a LoadWarn. The context must point to a
// LoadWarn that is still alive when the callback runs.
void ComplainTo(void* context, const std::string& reason, const char* section, uint64_t offset)
{
    auto* warn = static_cast<LoadWarn*>(context);
    (*warn)(reason, section, offset);
}

std::vector<std::string> PathParts(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Goes one step past the last character so that the final part is closed like the others.
    // Empty parts are dropped: "/src//a.c" gives src and a.c.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start)
                parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The last k parts of a unit path, joined with '/'.
std::string Trailing(const std::vector<std::string>& parts, size_t k)
{
    std::string out;
    // The clamp keeps the subtraction from wrapping; a k beyond the number of parts gives the
    // whole path.
    for (size_t i = parts.size() - std::min(k, parts.size()); i < parts.size(); ++i) {
        if (!out.empty())
            out += '/';
        out += parts[i];
    }
    return out;
}

// Finds a member by name, looking through anonymous struct and union
// members as C does. offset accumulates the bytes from the outer aggregate.
const TypeMember* FindMember(const TypeTable& types, TypeId aggregate, const std::string& name, uint64_t* offset,
                             int depth, int& steps)
{
    const Type* t = types.Get(types.Strip(aggregate));
    // Anonymous members holding anonymous members could fan out without
    // end in a hostile file: the search gives up after a bounded effort.
    if (!IsAggregate(t) || depth > MAX_LEAF_DEPTH || ++steps > MAX_MEMBER_SEARCH)
        return nullptr;
    // Members named directly are tried before any anonymous one is entered, so the outer level
    // wins.
    for (const TypeMember& m : t->members) {
        if (m.name == name) {
            *offset += m.offset;
            return &m;
        }
    }
    for (const TypeMember& m : t->members) {
        if (!m.name.empty())
            continue;
        // A copy, so that a branch without the name leaves *offset alone. For an anonymous union
        // at 8 with the member at 4 inside, inner goes from 8 to 12, and 12 is added to *offset.
        uint64_t inner = m.offset;
        if (const TypeMember* found = FindMember(types, m.type, name, &inner, depth + 1, steps)) {
            *offset += inner;
            return found;
        }
    }
    // Null means either no such member or a search given up at its limits; callers cannot tell
    // which.
    return nullptr;
}

bool IsIdentifierChar(char c)
{
    // The cast is needed because isalnum is undefined for a negative char.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

}  // namespace


DebugInfo::DebugInfo() = default;
DebugInfo::~DebugInfo() = default;

// Const, yet it may add to types_, since the session was given a pointer to that table in Load.
// The mutex lets one caller at a time use the session; without a session nothing happens.
void DebugInfo::CompleteType(TypeId type) const
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (session_)
        CompleteDwarfType(*session_, type);
}

// Judges by punctuation alone: "count" is no path, while "count.x", "count[2]" and "main.c::count"
// are.
bool IsVariablePath(const std::string& text)
{
    return text.find_first_of(".[") != std::string::npos || text.find("::") != std::string::npos;
}

void DebugInfo::Warn(const std::string& reason, const char* section, uint64_t offset) const
{
    if (warn_)
        warn_(DebugWarning{reason, section ? section : "", offset});
}

// Returns -1 only for missing bytes or when the sections cannot be found. A file without debug
// information still loads with 0 and an empty list, and hasDebugInfo_ lets ResolvePath word its
// error accordingly.
int DebugInfo::Load(const uint8_t* bytes, size_t size)
{
    // The session goes first, as it was opened over the bytes and the type table that are cleared
    // next.
    session_.reset();
    repaired_.clear();
    types_ = TypeTable();
    variables_.clear();
    byName_.clear();
    byPlainName_.clear();
    leafOrder_.reset();
    hasDebugInfo_ = false;
    bigEndian_ = false;

    LoadWarn warn = [this](const std::string& reason, const char* section, uint64_t offset) {
        Warn(reason, section, offset);
    };
    DebugSections sections;
    // Everything was cleared above, so after a failed load no variable of an earlier file can be
    // found.
    if (!bytes || FindDebugSections(bytes, size, &sections, &ComplainTo, &warn) != 0)
        return -1;
    bigEndian_ = sections.bigEndian;
    hasDebugInfo_ = sections.info.present && sections.info.size > 0;
    const UnitCheck units = CheckDebugUnits(bytes, sections, &ComplainTo, &warn);
    // The copy is kept in a member because the session opened over it outlives this call.
    if (!units.blanked.empty()) {
        // Only damaged files pay for the copy.
        repaired_ = NeutralizedCopy(bytes, size, sections, units);
        bytes = repaired_.data();
    }
    session_ = OpenDwarfSession(bytes, size, sections, units.sound, &types_, warn);
    if (session_)
        WalkDwarfUnits(*session_, &variables_);
    NameSharedStatics();
    return 0;
}

void DebugInfo::NameSharedStatics()
{
    // The same variable described by several units (a C++ inline variable,
    // a template's static) is listed once.
    {
        std::unordered_set<std::string> seen;
        std::vector<DebugVariable> unique;
        unique.reserve(variables_.size());
        for (DebugVariable& v : variables_) {
            // Name and address together mark a duplicate. Only external variables are tested:
            // statics of the same name in different units are separate variables and all stay.
            if (v.external && !seen.insert(v.plainName + '@' + std::to_string(v.address)).second)
                continue;
            unique.push_back(std::move(v));
        }
        variables_ = std::move(unique);
    }
    // Indexes are taken only now, because dropping duplicates has moved the entries.
    for (size_t i = 0; i < variables_.size(); ++i)
        byPlainName_[variables_[i].plainName].push_back(i);
    for (const auto& [plain, group] : byPlainName_) {
        for (size_t i : group)
            variables_[i].name = plain;
        if (group.size() < 2)
            continue;
        std::vector<std::vector<std::string>> parts;
        for (size_t i : group)
            parts.push_back(PathParts(variables_[i].unit));
        for (size_t g = 0; g < group.size(); ++g) {
            DebugVariable& v = variables_[group[g]];
            // An external variable keeps its plain name even in a shared group; only the statics
            // get a unit prefix.
            if (v.external)
                continue;
            const size_t longest = std::max<size_t>(parts[g].size(), 1);
            // Takes the shortest path ending that no other unit in the group shares. For
            // src/a/util.c and src/b/util.c, "util.c" clashes at k = 1 and "a/util.c" does not at
            // k = 2, giving "a/util.c::count". If every shorter ending clashes, k reaches longest
            // and the whole path is used.
            size_t k = 1;
            for (; k < longest; ++k) {
                const std::string mine = Trailing(parts[g], k);
                bool clash = false;
                for (size_t o = 0; o < group.size() && !clash; ++o)
                    clash = o != g && Trailing(parts[o], k) == mine;
                if (!clash)
                    break;
            }
            const std::string prefix = Trailing(parts[g], k);
            v.name = (prefix.empty() ? std::string("?") : prefix) + "::" + plain;
        }
    }
    // emplace keeps the first entry, so if two variables still end up with the same name, the
    // earlier one is found.
    for (size_t i = 0; i < variables_.size(); ++i)
        byName_.emplace(variables_[i].name, i);
}

// The listed name is tried first, so a plain name shared by an external variable and some statics
// finds the external one. Shared by statics alone it finds nothing, and ResolvePath then lists the
// candidates.
const DebugVariable* DebugInfo::Find(const std::string& name) const
{
    const auto exact = byName_.find(name);
    if (exact != byName_.end())
        return &variables_[exact->second];
    const auto plain = byPlainName_.find(name);
    if (plain == byPlainName_.end())
        return nullptr;
    if (plain->second.size() == 1)
        return &variables_[plain->second[0]];
    return nullptr;
}

// Walks the text from left to right, carrying the address and type reached so far. *target is
// written only on success, and error may be null.
int DebugInfo::ResolvePath(const std::string& text, VariablePath* target, std::string* error) const
{
    std::string scratch;
    std::string& why = error ? *error : scratch;
    // The variable is the longest prefix that names one, ending where a
    // member or an index starts: unit prefixes hold dots of their own.
    const DebugVariable* variable = nullptr;
    size_t end = 0;
    // Goes on after a match so that a longer one replaces it. "util.c::count.x" is tried as
    // "util", "util.c::count" and the whole text, and the second names the variable.
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.' && text[i] != '[')
            continue;
        if (const DebugVariable* v = Find(text.substr(0, i))) {
            variable = v;
            end = i;
        }
    }
    if (!variable) {
        // The cut for the message is looked for after "::", so the dot in "util.c::count.x" does
        // not shorten the name to "util".
        size_t nameEnd = text.find("::");
        nameEnd = text.find_first_of(".[", nameEnd == std::string::npos ? 0 : nameEnd);
        const std::string name = text.substr(0, nameEnd);
        const auto shared = byPlainName_.find(name);
        if (shared != byPlainName_.end() && shared->second.size() > 1) {
            why = "'" + name + "' names several variables:";
            for (size_t i : shared->second)
                why += " " + variables_[i].name;
        } else {
            why = hasDebugInfo_ ? "no variable '" + name + "'" : "no debug information for '" + name + "'";
        }
        return -1;
    }
    CompleteType(variable->type);
    uint64_t address = variable->address;
    TypeId type = variable->type;
    uint32_t bitOffset = 0, bitSize = 0;
    size_t pos = end;
    while (pos < text.size()) {
        const std::string sofar = text.substr(0, pos);
        // A bitfield has to be the last step, since it has no members or elements to go on to.
        if (bitSize) {
            why = "'" + sofar + "' is a bitfield";
            return -1;
        }
        const TypeId stripped = types_.Strip(type);
        const Type* t = types_.Get(stripped);
        // Tested before the next character is looked at, so p.x and p[0] get the same explanation.
        if (t && t->kind == TypeKind::Pointer) {
            why = "'" + sofar + "' is a pointer (" + TypeName(types_, type) + "); paths do not follow pointers";
            return -1;
        }
        if (text[pos] == '.') {
            size_t stop = pos + 1;
            while (stop < text.size() && IsIdentifierChar(text[stop]))
                ++stop;
            const std::string member = text.substr(pos + 1, stop - pos - 1);
            if (member.empty()) {
                why = "a member name must follow '" + sofar + ".'";
                return -1;
            }
            if (!IsAggregate(t)) {
                why = "'" + sofar + "' (" + TypeName(types_, type) + ") has no members";
                return -1;
            }
            uint64_t offset = 0;
            int steps = 0;
            // offset comes back with the offsets of any anonymous members passed through, so
            // adding it once is enough.
            const TypeMember* m = FindMember(types_, stripped, member, &offset, 0, steps);
            if (!m) {
                why = "no member '" + member + "' in '" + sofar + "' (" + TypeName(types_, type) + ")";
                return -1;
            }
            address += offset;
            type = m->type;
            bitOffset = m->bitOffset;
            bitSize = m->bitSize;
            pos = stop;
        } else if (text[pos] == '[') {
            const size_t close = text.find(']', pos);
            const std::string digits = close == std::string::npos ? "" : text.substr(pos + 1, close - pos - 1);
            char* parsedEnd = nullptr;
            // Only a 0x prefix with something after it selects base 16; otherwise the base is 10,
            // so [010] means ten, not eight.
            const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
            const unsigned long long index = std::strtoull(digits.c_str(), &parsedEnd, hex ? 16 : 10);
            // strtoull would accept a sign or leading blanks, so the first character must be a
            // digit; *parsedEnd catches leftovers as in [3a].
            if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) || *parsedEnd) {
                why = "bad index after '" + sofar + "'";
                return -1;
            }
            if (!t || t->kind != TypeKind::Array) {
                why = "'" + sofar + "' (" + TypeName(types_, type) + ") is not an array";
                return -1;
            }
            // An array of unknown bound has no count to test against, so only the address limits
            // apply to its index.
            if (t->count != UNKNOWN_BOUND && index >= t->count) {
                why = "index " + digits + " out of bounds for '" + sofar + "' (" + std::to_string(t->count) +
                      " elements)";
                return -1;
            }
            const Type* element = types_.Get(t->target);
            const uint64_t step = element ? element->byteSize : 0;
            // Dividing instead of multiplying keeps the test itself from overflowing: with 4-byte
            // elements, indexes up to 2^30 pass.
            if (step && index > (uint64_t{1} << 32) / step) {
                why = "index " + digits + " of '" + sofar + "' lies outside the address space";
                return -1;
            }
            address += index * step;
            type = t->target;
            pos = close + 1;
        } else {
            why = "unexpected '" + text.substr(pos, 1) + "' after '" + sofar + "'";
            return -1;
        }
    }
    uint64_t size = 0;
    if (bitSize) {
        // Whole bytes from the start of the storage through the last bit: offset 6 with 5 bits
        // gives (6 + 5 + 7) / 8 = 2.
        size = (bitOffset + bitSize + 7) / 8;
    } else if (const Type* t = types_.Get(type)) {
        size = t->byteSize;
    }
    // Size 0 is ruled out first, so size - 1 cannot wrap. The last byte may be at 0xFFFFFFFF but
    // not beyond, which also makes the 32-bit casts below lossless.
    if (size == 0 || size > INT32_MAX || address + size - 1 > UINT32_MAX) {
        why = "'" + text + "' has " + (size == 0 ? "no known size" : "a size beyond the address space");
        return -1;
    }
    *target = VariablePath{static_cast<uint32_t>(address), static_cast<uint32_t>(size), type, bitOffset, bitSize,
                           bigEndian_};
    return 0;
}

// Lists variables in their stored order, appending each one's leaves to a shared vector.
std::vector<LeafPath> DebugInfo::Leaves(uint64_t maxExpand) const
{
    std::vector<LeafPath> leaves;
    leaves.reserve(variables_.size());
    for (size_t i = 0; i < variables_.size(); ++i) {
        // Stops with a warning, so the caller gets a cut list, not an error.
        if (leaves.size() >= MAX_LEAVES) {
            Warn("listing stopped after " + std::to_string(leaves.size()) + " rows", "", 0);
            break;
        }
        const DebugVariable& v = variables_[i];
        CompleteType(v.type);
        // The variable's allowance is the smaller of its own cap and what is left of the total;
        // the test above keeps that subtraction from wrapping.
        LeafWalk walk{types_, maxExpand, i, &leaves, std::min(MAX_LEAVES_PER_VARIABLE, MAX_LEAVES - leaves.size())};
        walk.Walk(v.name, v.address, v.type, 0);
    }
    return leaves;
}
