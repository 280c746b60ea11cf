// The one file that talks to elfutils libdw: walks the checked units and
// turns their variables and types into our own tables.
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <libelf.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "debuginfo/debug_info.h"
#include "debuginfo/debug_sections.h"
#include "debuginfo/loader.h"

namespace {

// Deeper nesting than this (of scopes, or of types within types) is taken as
// damage: real firmware stays far below it, and the walks recurse.
constexpr int MAX_SCOPE_DEPTH = 48;
constexpr int MAX_TYPE_NESTING = 48;

uint64_t SaturatingProduct(uint64_t a, uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

// The attributes of one entry that the reader asks about, gathered in one
// pass: each lookup by code scans the entry again, and a lookup that may be
// inherited also looks for DW_AT_abstract_origin and DW_AT_specification
// every time the attribute is absent, which is most of the time for members.
class EntryAttributes {
public:
    enum Slot : unsigned {
        NAME,
        TYPE,
        BYTE_SIZE,
        ENCODING,
        DATA_MEMBER_LOCATION,
        BIT_SIZE,
        DATA_BIT_OFFSET,
        BIT_OFFSET,
        DECLARATION,
        EXTERNAL,
        CONST_VALUE,
        COUNT,
        UPPER_BOUND,
        LOWER_BOUND,
        LOCATION,
        SLOTS,
    };

    explicit EntryAttributes(Dwarf_Die* die) : die_(die)
    {
        dwarf_getattrs(die, &Collect, this, 0);
    }

    // The attribute as the entry itself holds it (dwarf_attr).
    Dwarf_Attribute* Own(Slot slot)
    {
        return (present_ >> slot) & 1 ? &slots_[slot] : nullptr;
    }

    // The attribute, or the one of the entry it derives from when it has
    // none of its own (dwarf_attr_integrate). Only an entry with a
    // DW_AT_abstract_origin or DW_AT_specification pays for the search.
    Dwarf_Attribute* Inherited(Slot slot, unsigned code, Dwarf_Attribute* scratch)
    {
        if (Dwarf_Attribute* own = Own(slot))
            return own;
        return derives_ ? dwarf_attr_integrate(die_, code, scratch) : nullptr;
    }

private:
    static int Collect(Dwarf_Attribute* attribute, void* context)
    {
        auto* self = static_cast<EntryAttributes*>(context);
        const unsigned slot = SlotOf(dwarf_whatattr(attribute));
        // The first of repeated codes counts, as for a lookup by code.
        if (slot < SLOTS && !((self->present_ >> slot) & 1)) {
            self->slots_[slot] = *attribute;
            self->present_ |= 1u << slot;
        }
        const unsigned code = dwarf_whatattr(attribute);
        if (code == DW_AT_abstract_origin || code == DW_AT_specification)
            self->derives_ = true;
        return DWARF_CB_OK;
    }

    static unsigned SlotOf(unsigned code)
    {
        switch (code) {
        case DW_AT_name: return NAME;
        case DW_AT_type: return TYPE;
        case DW_AT_byte_size: return BYTE_SIZE;
        case DW_AT_encoding: return ENCODING;
        case DW_AT_data_member_location: return DATA_MEMBER_LOCATION;
        case DW_AT_bit_size: return BIT_SIZE;
        case DW_AT_data_bit_offset: return DATA_BIT_OFFSET;
        case DW_AT_bit_offset: return BIT_OFFSET;
        case DW_AT_declaration: return DECLARATION;
        case DW_AT_external: return EXTERNAL;
        case DW_AT_const_value: return CONST_VALUE;
        case DW_AT_count: return COUNT;
        case DW_AT_upper_bound: return UPPER_BOUND;
        case DW_AT_lower_bound: return LOWER_BOUND;
        case DW_AT_location: return LOCATION;
        default: return SLOTS;
        }
    }

    Dwarf_Die* die_;
    Dwarf_Attribute slots_[SLOTS];
    uint32_t present_ = 0;
    bool derives_ = false;
};

}  // namespace

class DwarfSession {
public:
    DwarfSession(Elf* elf, Dwarf* dwarf, const DebugSections& sections, std::vector<CheckedUnit> units,
                 TypeTable* types, LoadWarn warn)
        : elf_(elf), dwarf_(dwarf), sections_(sections), units_(std::move(units)), types_(types),
          warn_(std::move(warn))
    {
    }

    ~DwarfSession()
    {
        dwarf_end(dwarf_);
        elf_end(elf_);
    }

    void WalkUnits(std::vector<DebugVariable>* variables)
    {
        variables_ = variables;
        // About one type per 64 bytes of entries in type-heavy firmware;
        // growing the table step by step costs more than the guess.
        typeIds_.reserve(std::min<uint64_t>(sections_.info.size / 64, 1u << 22));
        for (const CheckedUnit& unit : units_)
            Walk(unit);
        QualifyDefinitions();
        // The walk's scope records are not needed once names are settled.
        declared_ = {};
        pending_ = {};
    }

    // Reads the members of the structs, unions and classes reachable from
    // id by value (through typedefs, qualifiers and arrays), once each.
    void Complete(TypeId id, int depth)
    {
        if (depth > MAX_TYPE_NESTING)
            return;
        for (int step = 0; step < MAX_TYPE_NESTING; ++step) {
            const Type* t = types_->Get(id);
            if (!t)
                return;
            if (t->kind == TypeKind::Typedef || t->kind == TypeKind::Const || t->kind == TypeKind::Volatile ||
                t->kind == TypeKind::Array) {
                id = t->target;
                continue;
            }
            break;
        }
        if (id >= incomplete_.size() || incomplete_[id] == 0)
            return;
        const Dwarf_Off offset = incomplete_[id];
        incomplete_[id] = 0;
        Dwarf_Die die;
        if (!dwarf_offdie(dwarf_, offset, &die)) {
            Complain(offset);
            return;
        }
        ReadMembers(&die, id, &memberScratch_);
        // Kept for as long as the index lives, often a million of them: one
        // allocation of the exact size each.
        std::vector<TypeMember>& members = types_->GetMutable(id)->members;
        members.assign(std::make_move_iterator(memberScratch_.begin()), std::make_move_iterator(memberScratch_.end()));
        memberScratch_.clear();
        // Types never move, and this one's members are read: completing the
        // others leaves them where they are.
        for (size_t k = 0; k < members.size(); ++k)
            Complete(members[k].type, depth + 1);
    }

private:
    void Walk(const CheckedUnit& unit)
    {
        Dwarf_Off next = 0;
        size_t headerSize = 0;
        Dwarf_Half version = 0;
        Dwarf_Off abbrev = 0;
        uint8_t addressSize = 0, offsetSize = 0;
        // No type-signature pointers: given them, the call looks for type units.
        if (dwarf_next_unit(dwarf_, unit.offset, &next, &headerSize, &version, &abbrev, &addressSize, &offsetSize,
                            nullptr, nullptr) != 0) {
            Complain(unit.offset);
            return;
        }
        Dwarf_Die cu;
        if (!dwarf_offdie(dwarf_, unit.offset + headerSize, &cu)) {
            Complain(unit.offset + headerSize);
            return;
        }
        const char* name = dwarf_diename(&cu);
        unitName_ = name ? name : "";
        const int language = dwarf_srclang(&cu);
        cUnit_ = language == DW_LANG_C89 || language == DW_LANG_C || language == DW_LANG_C99 ||
                 language == DW_LANG_C11;
        WalkChildren(&cu, "", 0);
    }

    // Definitions that point to a declaration get the declaration's scope;
    // the declaration may come later in the file, so this runs last.
    void QualifyDefinitions()
    {
        for (const PendingName& p : pending_) {
            const auto it = declared_.find(p.declaration);
            if (it != declared_.end())
                (*variables_)[p.variable].plainName = it->second;
        }
    }

    // One past the end of the checked unit that holds offset; 0 when none.
    uint64_t UnitEndOf(Dwarf_Off offset) const
    {
        auto it = std::upper_bound(units_.begin(), units_.end(), offset,
                                   [](Dwarf_Off o, const CheckedUnit& u) { return o < u.offset; });
        if (it == units_.begin())
            return 0;
        --it;
        return offset < it->end ? it->end : 0;
    }

    struct PendingName {
        size_t variable;
        Dwarf_Off declaration;
    };

    void Complain(uint64_t offset)
    {
        warn_(dwarf_errmsg(-1), ".debug_info", offset);
    }

    static std::string Scoped(const std::string& scope, const char* name)
    {
        return scope.empty() ? std::string(name) : scope + "::" + name;
    }

    void WalkChildren(Dwarf_Die* parent, const std::string& scope, int depth)
    {
        if (depth > MAX_SCOPE_DEPTH) {
            warn_("scopes nested too deeply", ".debug_info", dwarf_dieoffset(parent));
            return;
        }
        Dwarf_Die child;
        if (dwarf_child(parent, &child) != 0)
            return;
        Dwarf_Off last = dwarf_dieoffset(parent);
        for (;;) {
            const Dwarf_Off here = dwarf_dieoffset(&child);
            // A sibling link that points back (or out of the unit) would walk
            // for ever.
            if (here <= last || here >= sections_.info.size || here >= UnitEndOf(last)) {
                warn_("entry out of order", ".debug_info", here);
                return;
            }
            last = here;
            Visit(&child, scope, depth);
            const int more = dwarf_siblingof(&child, &child);
            if (more != 0) {
                if (more < 0)
                    Complain(here);
                return;
            }
        }
    }

    const char* NameOf(Dwarf_Die* die)
    {
        Dwarf_Attribute a;
        const char* name = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_name, &a));
        return name;
    }

    static bool Flag(Dwarf_Die* die, unsigned attribute)
    {
        Dwarf_Attribute a;
        bool value = false;
        if (!dwarf_attr_integrate(die, attribute, &a) || dwarf_formflag(&a, &value) != 0)
            return false;
        return value;
    }

    // The offset of the entry that an attribute refers to, 0 when none.
    static Dwarf_Off RefOffset(Dwarf_Die* die, unsigned attribute)
    {
        Dwarf_Attribute a;
        Dwarf_Die target;
        if (!dwarf_attr(die, attribute, &a) || !dwarf_formref_die(&a, &target))
            return 0;
        return dwarf_dieoffset(&target);
    }

    void Visit(Dwarf_Die* die, const std::string& scope, int depth)
    {
        const int tag = dwarf_tag(die);
        switch (tag) {
        case DW_TAG_variable:
            VisitVariable(die, scope);
            break;
        case DW_TAG_member: {
            // A class's static data member, as DWARF 4 and earlier declare it.
            // Most members are plain data: the abbreviation alone says so,
            // without reading the entry.
            if (!dwarf_hasattr(die, DW_AT_declaration) && !dwarf_hasattr(die, DW_AT_external) &&
                !dwarf_hasattr(die, DW_AT_abstract_origin) && !dwarf_hasattr(die, DW_AT_specification))
                break;
            EntryAttributes attributes(die);
            if (Flag(attributes, EntryAttributes::DECLARATION, DW_AT_declaration) ||
                Flag(attributes, EntryAttributes::EXTERNAL, DW_AT_external)) {
                if (const char* name = NameOf(attributes))
                    declared_[dwarf_dieoffset(die)] = Scoped(scope, name);
            }
            break;
        }
        case DW_TAG_namespace: {
            const char* name = dwarf_diename(die);
            WalkChildren(die, Scoped(scope, name ? name : "(anonymous namespace)"), depth + 1);
            break;
        }
        case DW_TAG_structure_type:
        case DW_TAG_class_type:
        case DW_TAG_union_type: {
            // Only C++ scopes hold static members; C's nested types do not
            // open a scope, and a C struct holds nothing but its data
            // members, a million of them in a large firmware.
            if (cUnit_)
                break;
            const char* name = dwarf_diename(die);
            if (name && dwarf_haschildren(die))
                WalkChildren(die, Scoped(scope, name), depth + 1);
            break;
        }
        case DW_TAG_subprogram: {
            std::string qualified;
            const Dwarf_Off origin = RefOffset(die, DW_AT_specification) ? RefOffset(die, DW_AT_specification)
                                                                          : RefOffset(die, DW_AT_abstract_origin);
            const auto known = origin ? declared_.find(origin) : declared_.end();
            if (known != declared_.end()) {
                qualified = known->second;
            } else {
                const char* name = NameOf(die);
                qualified = Scoped(scope, name ? name : "(anonymous function)");
            }
            declared_[dwarf_dieoffset(die)] = qualified;
            if (dwarf_haschildren(die))
                WalkChildren(die, qualified, depth + 1);
            break;
        }
        case DW_TAG_lexical_block:
            WalkChildren(die, scope, depth + 1);
            break;
        default:
            break;
        }
    }

    // The fixed address of a variable (DW_OP_addr, or an index into
    // .debug_addr), or false when it has none.
    bool FixedAddress(EntryAttributes& attributes, Dwarf_Addr* address)
    {
        Dwarf_Attribute* own = attributes.Own(EntryAttributes::LOCATION);
        if (!own)
            return false;
        Dwarf_Attribute location = *own;
        Dwarf_Op* ops = nullptr;
        size_t count = 0;
        if (dwarf_getlocation(&location, &ops, &count) != 0 || count != 1)
            return false;
        if (ops[0].atom == DW_OP_addr) {
            *address = ops[0].number;
            return true;
        }
        if (ops[0].atom == DW_OP_addrx || ops[0].atom == DW_OP_GNU_addr_index) {
            Dwarf_Attribute indexed;
            return dwarf_getlocation_attr(&location, &ops[0], &indexed) == 0 &&
                   dwarf_formaddr(&indexed, address) == 0;
        }
        return false;
    }

    void VisitVariable(Dwarf_Die* die, const std::string& scope)
    {
        const Dwarf_Off offset = dwarf_dieoffset(die);
        EntryAttributes attributes(die);
        const char* name = NameOf(attributes);
        Dwarf_Addr address = 0;
        if (!FixedAddress(attributes, &address)) {
            if (name && Flag(attributes, EntryAttributes::DECLARATION, DW_AT_declaration))
                declared_[offset] = Scoped(scope, name);
            return;
        }
        if (!name)
            return;
        if (address > UINT32_MAX) {
            warn_("variable address does not fit 32 bits", ".debug_info", offset);
            return;
        }
        const uint32_t at = static_cast<uint32_t>(address);
        // What the linker dropped keeps address 0 (or a tombstone) outside
        // every loaded section.
        if ((at == 0 || at >= 0xFFFFFFFEu) && !sections_.InLoadedSection(at))
            return;
        DebugVariable v;
        v.plainName = Scoped(scope, name);
        v.address = at;
        v.unit = unitName_;
        v.external = Flag(attributes, EntryAttributes::EXTERNAL, DW_AT_external);
        v.type = TargetOf(die, attributes, -1);
        if (const Type* t = types_->Get(v.type))
            v.size = t->byteSize;
        const Dwarf_Off declaration = RefOffset(die, DW_AT_specification);
        if (declaration)
            pending_.push_back({(*variables_).size(), declaration});
        (*variables_).push_back(std::move(v));
    }

    // Calls visit(child) for each child of die in order; stops at a sibling
    // link that does not move forward (or leaves the unit), and after limit
    // children.
    template <typename Visit>
    void ForEachChild(Dwarf_Die* die, size_t limit, Visit visit)
    {
        Dwarf_Die child;
        if (dwarf_child(die, &child) != 0)
            return;
        Dwarf_Off last = dwarf_dieoffset(die);
        const uint64_t unitEnd = UnitEndOf(last);
        for (size_t n = 0; n < limit; ++n) {
            const Dwarf_Off here = dwarf_dieoffset(&child);
            if (here <= last || here >= unitEnd) {
                warn_("entry out of order", ".debug_info", here);
                return;
            }
            last = here;
            visit(&child);
            if (dwarf_siblingof(&child, &child) != 0)
                return;
        }
    }

    // --- types ---

    static bool Unsigned(Dwarf_Attribute* a, uint64_t* value)
    {
        Dwarf_Word w = 0;
        if (!a || dwarf_formudata(a, &w) != 0)
            return false;
        *value = w;
        return true;
    }

    static bool Unsigned(EntryAttributes& attributes, EntryAttributes::Slot slot, unsigned code, uint64_t* value)
    {
        Dwarf_Attribute scratch;
        return Unsigned(attributes.Inherited(slot, code, &scratch), value);
    }

    static bool Signed(Dwarf_Attribute* a, int64_t* value)
    {
        Dwarf_Sword w = 0;
        if (!a || dwarf_formsdata(a, &w) != 0)
            return false;
        *value = w;
        return true;
    }

    static bool Flag(EntryAttributes& attributes, EntryAttributes::Slot slot, unsigned code)
    {
        Dwarf_Attribute scratch;
        Dwarf_Attribute* a = attributes.Inherited(slot, code, &scratch);
        bool value = false;
        if (!a || dwarf_formflag(a, &value) != 0)
            return false;
        return value;
    }

    static const char* NameOf(EntryAttributes& attributes)
    {
        Dwarf_Attribute scratch;
        return dwarf_formstring(attributes.Inherited(EntryAttributes::NAME, DW_AT_name, &scratch));
    }

    // A constant of an integer form: DW_FORM_sdata and implicit_const carry
    // their sign (*bits is 0 then); any other form gives its bits unsigned,
    // with *bits the width of a fixed-size form (64 for udata and data8).
    static bool FormConstant(Dwarf_Attribute* a, uint64_t* value, int* bits)
    {
        if (!a)
            return false;
        const unsigned form = dwarf_whatform(a);
        if (form == DW_FORM_sdata || form == DW_FORM_implicit_const) {
            Dwarf_Sword w = 0;
            if (dwarf_formsdata(a, &w) != 0)
                return false;
            *value = static_cast<uint64_t>(w);
            *bits = 0;
            return true;
        }
        Dwarf_Word w = 0;
        if (dwarf_formudata(a, &w) != 0)
            return false;
        *value = w;
        *bits = form == DW_FORM_data1 ? 8 : form == DW_FORM_data2 ? 16 : form == DW_FORM_data4 ? 32 : 64;
        return true;
    }

    // An array bound. A fixed-size form holds an unsigned number (an upper
    // bound of 199 fits one byte), except that all ones stands for -1, GCC's
    // bound of a zero-length array.
    static bool Bound(Dwarf_Attribute* a, int64_t* value)
    {
        uint64_t w = 0;
        int bits = 0;
        if (!FormConstant(a, &w, &bits))
            return false;
        const uint64_t allOnes = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
        *value = bits != 0 && w == allOnes ? -1 : static_cast<int64_t>(w);
        return true;
    }

    // A fixed-size form holds bits that are negative only when the enum's
    // underlying type is signed.
    static bool EnumeratorValue(Dwarf_Attribute* a, bool signedUnderlying, int64_t* value)
    {
        uint64_t w = 0;
        int bits = 0;
        if (!FormConstant(a, &w, &bits))
            return false;
        if (signedUnderlying && bits > 0 && bits < 64 && (w >> (bits - 1)) & 1)
            w |= ~uint64_t{0} << bits;
        *value = static_cast<int64_t>(w);
        return true;
    }

    TypeId TargetOf(Dwarf_Die* die, int depth)
    {
        EntryAttributes attributes(die);
        return TargetOf(die, attributes, depth);
    }

    TypeId TargetOf(Dwarf_Die* die, EntryAttributes& attributes, int depth)
    {
        Dwarf_Attribute scratch;
        Dwarf_Die target;
        Dwarf_Attribute* a = attributes.Inherited(EntryAttributes::TYPE, DW_AT_type, &scratch);
        if (!a)
            return NO_TYPE;
        if (!dwarf_formref_die(a, &target)) {
            warn_("type reference leads nowhere: " + std::string(dwarf_errmsg(-1)), ".debug_info",
                  dwarf_dieoffset(die));
            return NO_TYPE;
        }
        return TypeOf(&target, depth + 1);
    }

    TypeId TypeOf(Dwarf_Die* die, int depth)
    {
        const Dwarf_Off offset = dwarf_dieoffset(die);
        RecentType& recent = RecentSlot(offset);
        if (recent.offset == offset)
            return recent.id;
        const auto cached = typeIds_.find(offset);
        if (cached != typeIds_.end()) {
            recent = {offset, cached->second};
            return cached->second;
        }
        if (depth > MAX_TYPE_NESTING) {
            warn_("types nested too deeply", ".debug_info", offset);
            return NO_TYPE;
        }
        const int tag = dwarf_tag(die);
        EntryAttributes attributes(die);
        if (tag == DW_TAG_restrict_type || tag == DW_TAG_atomic_type || tag == DW_TAG_immutable_type) {
            Remember(offset, NO_TYPE);  // a loop through these ends in void
            const TypeId target = TargetOf(die, attributes, depth);
            Remember(offset, target);
            return target;
        }
        Type t;
        const char* name = NameOf(attributes);
        if (name)
            t.name = name;
        switch (tag) {
        case DW_TAG_base_type: t.kind = TypeKind::Base; break;
        case DW_TAG_enumeration_type: t.kind = TypeKind::Enum; break;
        case DW_TAG_structure_type: t.kind = TypeKind::Struct; break;
        case DW_TAG_union_type: t.kind = TypeKind::Union; break;
        case DW_TAG_class_type: t.kind = TypeKind::Class; break;
        case DW_TAG_array_type: t.kind = TypeKind::Array; break;
        case DW_TAG_typedef: t.kind = TypeKind::Typedef; break;
        case DW_TAG_const_type: t.kind = TypeKind::Const; break;
        case DW_TAG_volatile_type: t.kind = TypeKind::Volatile; break;
        case DW_TAG_pointer_type:
        case DW_TAG_reference_type:
        case DW_TAG_rvalue_reference_type:
        case DW_TAG_ptr_to_member_type: t.kind = TypeKind::Pointer; break;
        case DW_TAG_subroutine_type: t.kind = TypeKind::Function; break;
        default: t.kind = TypeKind::Void; break;
        }
        const TypeId id = types_->Add(std::move(t));
        Remember(offset, id);
        if (inProgress_.size() <= id)
            inProgress_.resize(id + 1 + id / 2);
        inProgress_[id] = true;
        Fill(die, attributes, id, depth);
        inProgress_[id] = false;
        return id;
    }

    // Most members name one of a few base types and typedefs: the last
    // lookups are kept in front of the map, which is large.
    struct RecentType {
        Dwarf_Off offset = 0;  // 0: empty (a unit header is there, never a type)
        TypeId id = NO_TYPE;
    };

    RecentType& RecentSlot(Dwarf_Off offset)
    {
        return recent_[(offset ^ (offset >> 12)) % recent_.size()];
    }

    void Remember(Dwarf_Off offset, TypeId id)
    {
        typeIds_[offset] = id;
        RecentType& recent = RecentSlot(offset);
        if (recent.offset == offset)
            recent.id = id;
    }

    // A target that is still being built means the type refers to itself
    // other than through a pointer: the reference is cut.
    TypeId CutLoop(TypeId target, Dwarf_Die* die)
    {
        if (target < inProgress_.size() && inProgress_[target]) {
            warn_("type refers to itself", ".debug_info", dwarf_dieoffset(die));
            return NO_TYPE;
        }
        return target;
    }

    uint64_t SizeOf(TypeId id) const
    {
        const Type* t = types_->Get(id);
        return t ? t->byteSize : 0;
    }

    void Fill(Dwarf_Die* die, EntryAttributes& attributes, TypeId id, int depth)
    {
        TypeTable& types = *types_;
        uint64_t byteSize = 0;
        const bool hasSize = Unsigned(attributes, EntryAttributes::BYTE_SIZE, DW_AT_byte_size, &byteSize);
        switch (types.Get(id)->kind) {
        case TypeKind::Base: {
            uint64_t encoding = 0;
            Unsigned(attributes, EntryAttributes::ENCODING, DW_AT_encoding, &encoding);
            BaseEncoding e = BaseEncoding::Unsigned;
            switch (encoding) {
            case DW_ATE_signed: e = BaseEncoding::Signed; break;
            case DW_ATE_boolean: e = BaseEncoding::Bool; break;
            case DW_ATE_signed_char: e = BaseEncoding::SignedChar; break;
            case DW_ATE_unsigned_char: e = BaseEncoding::UnsignedChar; break;
            case DW_ATE_float: e = BaseEncoding::Float; break;
            default: break;
            }
            Type* t = types.GetMutable(id);
            t->encoding = e;
            t->byteSize = byteSize;
            break;
        }
        case TypeKind::Enum: {
            const TypeId underlying = CutLoop(TargetOf(die, attributes, depth), die);
            const Type* u = types.Get(types.Strip(underlying));
            BaseEncoding e = u && u->kind == TypeKind::Base ? u->encoding : BaseEncoding::None;
            std::vector<TypeEnumerator> values;
            bool negative = false;
            const bool signedUnderlying = e == BaseEncoding::Signed || e == BaseEncoding::SignedChar;
            ForEachChild(die, 1u << 16, [&](Dwarf_Die* child) {
                if (dwarf_tag(child) != DW_TAG_enumerator)
                    return;
                EntryAttributes own(child);
                const char* name = NameOf(own);
                int64_t value = 0;
                if (!name || !EnumeratorValue(own.Own(EntryAttributes::CONST_VALUE), signedUnderlying, &value))
                    return;
                negative = negative || value < 0;
                values.push_back({name, value});
            });
            if (e == BaseEncoding::None)
                e = negative ? BaseEncoding::Signed : BaseEncoding::Unsigned;
            Type* t = types.GetMutable(id);
            t->encoding = e;
            t->byteSize = hasSize ? byteSize : SizeOf(underlying);
            t->target = underlying;
            t->enumerators = std::move(values);
            break;
        }
        case TypeKind::Struct:
        case TypeKind::Union:
        case TypeKind::Class:
            // Members are read when a path or a listing first needs them:
            // most of a large firmware's types are never looked into.
            types.GetMutable(id)->byteSize = byteSize;
            if (dwarf_haschildren(die)) {
                if (incomplete_.size() <= id)
                    incomplete_.resize(id + 1 + id / 2);
                incomplete_[id] = dwarf_dieoffset(die);  // never 0: a unit header comes first
            }
            break;
        case TypeKind::Array:
            FillArray(die, attributes, id, depth, hasSize ? byteSize : 0);
            break;
        case TypeKind::Typedef:
        case TypeKind::Const:
        case TypeKind::Volatile: {
            const TypeId target = CutLoop(TargetOf(die, attributes, depth), die);
            Type* t = types.GetMutable(id);
            t->target = target;
            t->byteSize = SizeOf(target);
            break;
        }
        case TypeKind::Pointer: {
            const TypeId target = TargetOf(die, attributes, depth);  // may be this very type's struct: fine
            Type* t = types.GetMutable(id);
            t->target = target;
            t->byteSize = hasSize ? byteSize : 4;
            break;
        }
        case TypeKind::Function: {
            const TypeId result = TargetOf(die, attributes, depth);
            std::vector<TypeId> parameters;
            bool variadic = false;
            ForEachChild(die, 256, [&](Dwarf_Die* child) {
                const int childTag = dwarf_tag(child);
                if (childTag == DW_TAG_formal_parameter)
                    parameters.push_back(TargetOf(child, depth));
                else if (childTag == DW_TAG_unspecified_parameters)
                    variadic = true;
            });
            Type* t = types.GetMutable(id);
            t->target = result;
            t->parameters = std::move(parameters);
            t->variadic = variadic;
            break;
        }
        case TypeKind::Void:
            break;
        }
    }

    // Appends the members of die to *members.
    void ReadMembers(Dwarf_Die* die, TypeId id, std::vector<TypeMember>* out)
    {
        std::vector<TypeMember>& members = *out;
        ForEachChild(die, 1u << 16, [&](Dwarf_Die* child) {
            const int childTag = dwarf_tag(child);
            if (childTag != DW_TAG_member && childTag != DW_TAG_inheritance)
                return;
            EntryAttributes attributes(child);
            if (Flag(attributes, EntryAttributes::DECLARATION, DW_AT_declaration) ||
                (childTag == DW_TAG_member && Flag(attributes, EntryAttributes::EXTERNAL, DW_AT_external)))
                return;  // a static member: a variable of its own
            TypeMember m;
            if (const char* name = NameOf(attributes); name && childTag == DW_TAG_member)
                m.name = name;
            m.type = TargetOf(child, attributes, 0);
            // Holding itself by value (directly or as an array) is a loop.
            TypeId inner = types_->Strip(m.type);
            for (int step = 0; step < MAX_TYPE_NESTING && types_->Get(inner) &&
                               types_->Get(inner)->kind == TypeKind::Array;
                 ++step)
                inner = types_->Strip(types_->Get(inner)->target);
            if (inner == id) {
                warn_("type refers to itself", ".debug_info", dwarf_dieoffset(child));
                m.type = NO_TYPE;
            }
            if (MemberPlace(child, attributes, &m))
                members.push_back(std::move(m));
        });
    }

    // Where a member starts: its byte offset, and for a bitfield its bits,
    // normalised so that bitOffset < 8.
    bool MemberPlace(Dwarf_Die* member, EntryAttributes& attributes, TypeMember* m)
    {
        uint64_t byteOffset = 0;
        if (Dwarf_Attribute* a = attributes.Own(EntryAttributes::DATA_MEMBER_LOCATION)) {
            Dwarf_Word w = 0;
            if (dwarf_formudata(a, &w) == 0) {
                byteOffset = w;
            } else {
                // DWARF 2 spells the offset as a location expression.
                Dwarf_Op* ops = nullptr;
                size_t count = 0;
                if (dwarf_getlocation(a, &ops, &count) != 0 || count != 1 ||
                    (ops[0].atom != DW_OP_plus_uconst && ops[0].atom != DW_OP_constu)) {
                    warn_("member location is not a constant offset", ".debug_info", dwarf_dieoffset(member));
                    return false;
                }
                byteOffset = ops[0].number;
            }
        }
        uint64_t bitSize = 0;
        if (!Unsigned(attributes, EntryAttributes::BIT_SIZE, DW_AT_bit_size, &bitSize) || bitSize == 0) {
            m->offset = byteOffset;
            return true;
        }
        if (bitSize > 64) {
            warn_("bitfield wider than 64 bits", ".debug_info", dwarf_dieoffset(member));
            return false;
        }
        // Bits from the start of the aggregate, in the target's numbering.
        int64_t firstBit = 0;
        uint64_t dataBitOffset = 0;
        if (Unsigned(attributes, EntryAttributes::DATA_BIT_OFFSET, DW_AT_data_bit_offset, &dataBitOffset)) {
            firstBit = static_cast<int64_t>(dataBitOffset);
        } else {
            // DWARF 2-4: bits counted from the most significant bit of a
            // storage unit of byte_size bytes at the member's offset.
            int64_t bitOffset = 0;
            Signed(attributes.Own(EntryAttributes::BIT_OFFSET), &bitOffset);
            uint64_t storage = 0;
            if (!Unsigned(attributes, EntryAttributes::BYTE_SIZE, DW_AT_byte_size, &storage))
                storage = SizeOf(types_->Strip(m->type));
            if (byteOffset > UINT32_MAX || storage > 16 || bitOffset < -1024 || bitOffset > 1024) {
                warn_("bitfield placement out of range", ".debug_info", dwarf_dieoffset(member));
                return false;
            }
            if (sections_.bigEndian)
                firstBit = static_cast<int64_t>(byteOffset * 8) + bitOffset;
            else
                firstBit = static_cast<int64_t>(byteOffset * 8 + storage * 8) - bitOffset -
                           static_cast<int64_t>(bitSize);
        }
        if (firstBit < 0 || firstBit > (int64_t{1} << 40)) {
            warn_("bitfield placement out of range", ".debug_info", dwarf_dieoffset(member));
            return false;
        }
        m->offset = static_cast<uint64_t>(firstBit) / 8;
        m->bitOffset = static_cast<uint8_t>(firstBit % 8);
        m->bitSize = static_cast<uint8_t>(bitSize);
        return true;
    }

    void FillArray(Dwarf_Die* die, EntryAttributes& attributes, TypeId id, int depth, uint64_t declaredSize)
    {
        TypeTable& types = *types_;
        const TypeId element = CutLoop(TargetOf(die, attributes, depth), die);
        std::vector<uint64_t> counts;
        ForEachChild(die, 64, [&](Dwarf_Die* child) {
            if (dwarf_tag(child) != DW_TAG_subrange_type)
                return;
            EntryAttributes bounds(child);
            uint64_t count = UNKNOWN_BOUND;
            uint64_t n = 0;
            int64_t upper = 0, lower = 0;
            if (Unsigned(bounds, EntryAttributes::COUNT, DW_AT_count, &n)) {
                count = n;
            } else if (Bound(bounds.Own(EntryAttributes::UPPER_BOUND), &upper)) {
                Bound(bounds.Own(EntryAttributes::LOWER_BOUND), &lower);
                if (upper < lower)  // -1 included: a zero-length array
                    count = 0;
                else
                    count = static_cast<uint64_t>(upper) - static_cast<uint64_t>(lower) + 1;
            }
            counts.push_back(count);
        });
        if (counts.empty())
            counts.push_back(UNKNOWN_BOUND);
        // Innermost dimension first: each wraps the one after it.
        TypeId inner = element;
        for (size_t i = counts.size(); i-- > 1;) {
            Type t;
            t.kind = TypeKind::Array;
            t.target = inner;
            t.count = counts[i];
            t.byteSize = counts[i] == UNKNOWN_BOUND ? 0 : SaturatingProduct(counts[i], SizeOf(inner));
            inner = types.Add(std::move(t));
        }
        Type* t = types.GetMutable(id);
        t->target = inner;
        t->count = counts[0];
        t->byteSize = declaredSize ? declaredSize
                                   : (counts[0] == UNKNOWN_BOUND ? 0 : SaturatingProduct(counts[0], SizeOf(inner)));
    }

    Elf* elf_;
    Dwarf* dwarf_;
    const DebugSections sections_;
    const std::vector<CheckedUnit> units_;
    TypeTable* types_;
    std::vector<DebugVariable>* variables_ = nullptr;
    LoadWarn warn_;
    std::string unitName_;
    bool cUnit_ = false;  // the unit being walked is C, which has no static members
    std::vector<Dwarf_Off> incomplete_;  // by type: where the members not read yet are, 0 when read
    std::unordered_map<Dwarf_Off, TypeId> typeIds_;
    std::vector<TypeMember> memberScratch_;  // ReadMembers' output, reused
    std::array<RecentType, 1024> recent_{};
    std::vector<bool> inProgress_;  // by type
    std::unordered_map<Dwarf_Off, std::string> declared_;
    std::vector<PendingName> pending_;
};

std::unique_ptr<DwarfSession, CloseDwarfSession> OpenDwarfSession(const uint8_t* bytes, size_t size,
                                                                  const DebugSections& sections,
                                                                  const std::vector<CheckedUnit>& units,
                                                                  TypeTable* types, const LoadWarn& warn)
{
    if (units.empty())
        return nullptr;
    elf_version(EV_CURRENT);
    // libelf only reads the image: ELF_C_READ_MMAP semantics over memory.
    Elf* elf = elf_memory(const_cast<char*>(reinterpret_cast<const char*>(bytes)), size);
    if (!elf) {
        warn(elf_errmsg(-1), "", 0);
        return nullptr;
    }
    Dwarf* dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    if (!dwarf) {
        warn(dwarf_errmsg(-1), ".debug_info", 0);
        elf_end(elf);
        return nullptr;
    }
    return std::unique_ptr<DwarfSession, CloseDwarfSession>(new DwarfSession(elf, dwarf, sections, units, types, warn));
}

void WalkDwarfUnits(DwarfSession& session, std::vector<DebugVariable>* variables)
{
    session.WalkUnits(variables);
}

void CompleteDwarfType(DwarfSession& session, TypeId id)
{
    session.Complete(id, 0);
}

void CloseDwarfSession::operator()(DwarfSession* session) const
{
    delete session;
}
