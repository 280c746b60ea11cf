// The C spelling of types, and the walks over type chains that a damaged
// file can make circular.
#include <gtest/gtest.h>

#include "debuginfo/type_model.h"

namespace {

// Targets are passed as ids, so types are built from the inside out: the element or pointee is
// added first and its id handed to the type around it.
TypeId Add(TypeTable& table, TypeKind kind, const char* name, TypeId target = NO_TYPE, uint64_t count = 0)
{
    Type t;
    t.kind = kind;
    t.name = name;
    t.target = target;
    t.count = count;
    return table.Add(t);
}

// Spellings in which the order of nesting shows: the declarator's stars, brackets and parameters
// must come out as C writes them.
TEST(TypeNames, CSpellings)
{
    TypeTable t;
    const TypeId u16 = Add(t, TypeKind::Base, "unsigned short");
    const TypeId uint16 = Add(t, TypeKind::Typedef, "uint16_t", u16);
    const TypeId sample = Add(t, TypeKind::Struct, "sample");
    const TypeId state = Add(t, TypeKind::Enum, "pump_state");
    const TypeId anonymous = Add(t, TypeKind::Union, "");
    const TypeId chr = Add(t, TypeKind::Base, "char");
    const TypeId cchr = Add(t, TypeKind::Const, "", chr);
    const TypeId intT = Add(t, TypeKind::Base, "int");
    // No return type is set, and the expected spelling reads that as void.
    Type fn;
    fn.kind = TypeKind::Function;
    fn.parameters = {intT};
    const TypeId handler = t.Add(fn);
    // An empty parameter list has to be spelled "(void)".
    Type noArgs;
    noArgs.kind = TypeKind::Function;
    const TypeId voidFn = t.Add(noArgs);
    const TypeId fnPtr = Add(t, TypeKind::Pointer, "", handler);
    // The inner Add runs before the outer one: an array of 4 whose element is an array of 3
    // samples reads "[4][3]", outermost bound first.
    const struct {
        TypeId type;
        const char* spelling;
    } cases[] = {
        {uint16, "uint16_t"},
        {Add(t, TypeKind::Array, "", Add(t, TypeKind::Array, "", sample, 3), 4), "struct sample[4][3]"},
        {state, "enum pump_state"},
        {anonymous, "union {...}"},
        {Add(t, TypeKind::Pointer, "", cchr), "const char *"},
        {Add(t, TypeKind::Const, "", Add(t, TypeKind::Pointer, "", chr)), "char *const"},
        {fnPtr, "void (*)(int)"},
        {Add(t, TypeKind::Array, "", Add(t, TypeKind::Pointer, "", voidFn), 16), "void (*[16])(void)"},
        {Add(t, TypeKind::Pointer, "", Add(t, TypeKind::Array, "", intT, 8)), "int (*)[8]"},
        {Add(t, TypeKind::Array, "", uint16, UNKNOWN_BOUND), "uint16_t[]"},
        // Compilers qualify an array and its elements alike: one const.
        {Add(t, TypeKind::Const, "", Add(t, TypeKind::Array, "", cchr, 16)), "const char[16]"},
        {Add(t, TypeKind::Volatile, "", uint16), "volatile uint16_t"},
        {NO_TYPE, "void"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypeName(t, c.type), c.spelling);
}

// A walk that followed targets without a limit would hang here instead of failing.
TEST(TypeWalks, CircularChainsEnd)
{
    TypeTable t;
    const TypeId a = Add(t, TypeKind::Typedef, "a");
    const TypeId b = Add(t, TypeKind::Const, "", a);
    // Add needs a target that exists already, so the loop a -> const -> a can be closed only
    // afterwards.
    t.GetMutable(a)->target = b;
    // The loop has no real type at its end, so Strip yields NO_TYPE, while TypeName must still
    // return some text.
    EXPECT_EQ(t.Strip(a), NO_TYPE);
    EXPECT_FALSE(TypeName(t, a).empty());
    const TypeId self = Add(t, TypeKind::Array, "", NO_TYPE, 2);
    // An array that is its own element would have endless dimensions. The walk must stop at 64 or
    // fewer.
    t.GetMutable(self)->target = self;
    EXPECT_LE(t.Dimensions(self).size(), 64u);
    EXPECT_FALSE(TypeName(t, self).empty());
}

// "row" is int[3] behind a typedef, and 4 rows of it give {4, 3}. A type that is no array has no
// dimensions.
TEST(TypeWalks, DimensionsOutermostFirstThroughTypedefs)
{
    TypeTable t;
    const TypeId intT = Add(t, TypeKind::Base, "int");
    const TypeId row = Add(t, TypeKind::Typedef, "row", Add(t, TypeKind::Array, "", intT, 3));
    const TypeId m = Add(t, TypeKind::Array, "", row, 4);
    EXPECT_EQ(t.Dimensions(m), (std::vector<uint64_t>{4, 3}));
    EXPECT_TRUE(t.Dimensions(intT).empty());
}

}  // namespace
