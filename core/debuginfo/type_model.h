// The types of the firmware's variables, as the debug information describes
// them, in a table of our own: the rest of Tavrin never sees the DWARF
// reader's handles. Types refer to each other by index, so a struct may hold
// a pointer to itself; a loop without a pointer in it is cut where it is
// found (see debug_info.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TypeId = uint32_t;
constexpr TypeId NO_TYPE = UINT32_MAX;  // void, or a reference the reader could not follow

enum class TypeKind : uint8_t {
    Void,
    Base,
    Enum,
    Struct,
    Union,
    Class,
    Array,
    Typedef,
    Const,
    Volatile,
    Pointer,
    Function,
};

// How a base type's bytes read as a number.
enum class BaseEncoding : uint8_t {
    None,
    Signed,
    Unsigned,
    Bool,
    SignedChar,
    UnsignedChar,
    Float,
};

// An array bound the compiler left open (`extern int table[];`).
constexpr uint64_t UNKNOWN_BOUND = UINT64_MAX;

struct TypeMember {
    std::string name;     // empty for an anonymous struct or union member
    uint64_t offset = 0;  // bytes from the start of the aggregate
    TypeId type = NO_TYPE;
    // Bitfields only (bitSize != 0): the first bit, counted from offset in
    // the target's own numbering: from the least significant bit of the byte
    // at offset on a little-endian target, from its most significant bit on a
    // big-endian one. Below 8 after normalisation by the reader; a bitfield
    // is at most 64 bits wide. Bytes, since a large firmware has a million
    // members.
    uint8_t bitOffset = 0;
    uint8_t bitSize = 0;
};

struct TypeEnumerator {
    std::string name;
    int64_t value = 0;
};

// The small fields come first, where they share one word: a large firmware
// has hundreds of thousands of types.
struct Type {
    TypeKind kind = TypeKind::Void;
    BaseEncoding encoding = BaseEncoding::None;  // Base, and the underlying kind of an Enum
    bool variadic = false;                       // Function
    TypeId target = NO_TYPE;  // Typedef, Const, Volatile, Pointer: the type named; Array: the element; Function: the result
    std::string name;      // as declared: "uint16_t", "motor_status", "" when anonymous
    uint64_t byteSize = 0; // 0 when unknown (incomplete struct, unknown array bound)
    uint64_t count = 0;       // Array: elements of this (outermost) dimension, or UNKNOWN_BOUND
    std::vector<TypeMember> members;          // Struct, Union, Class
    std::vector<TypeEnumerator> enumerators;  // Enum
    std::vector<TypeId> parameters;           // Function
};

// A multi-dimensional array is an Array whose element is an Array, outermost
// dimension first, as C declares it.
class TypeTable {
public:
    TypeId Add(Type type);
    const Type* Get(TypeId id) const { return id < count_ ? &chunks_[id / CHUNK][id % CHUNK] : nullptr; }
    Type* GetMutable(TypeId id) { return id < count_ ? &chunks_[id / CHUNK][id % CHUNK] : nullptr; }
    size_t Count() const { return count_; }

    // Follows typedefs, const and volatile down to the type that says how the
    // bytes are laid out. Stops after a bounded number of steps.
    TypeId Strip(TypeId id) const;

    // The dimensions of an array type, outermost first ({4, 3} for [4][3]);
    // empty for anything else.
    std::vector<uint64_t> Dimensions(TypeId id) const;

private:
    // In chunks that never move, so a type stays where it is while others
    // are added: a large firmware has hundreds of thousands of types, and
    // one growing vector would hold two copies of them while it grows.
    static constexpr size_t CHUNK = 4096;
    std::vector<std::vector<Type>> chunks_;
    size_t count_ = 0;
};

// The C spelling of a type: "uint16_t", "struct sample[4][3]",
// "enum pump_state", "const char *", "void (*)(int)". Anonymous aggregates are
// spelt "struct {...}".
std::string TypeName(const TypeTable& types, TypeId id);
