/*
 * Stores types under consecutive indexes and spells them as C declarations. TypeName starts
 * Declare with an empty declarator; Declare follows the target links from the outside in, growing
 * the declarator, until a named or missing type ends the chain and Joined sets its name in front.
 * Strip and Dimensions follow the same links to find the layout. The links may form loops, so each
 * walk counts its steps.
 */
#include "debuginfo/type_model.h"

#include <utility>

namespace {

// Type chains in a hostile file can be arbitrarily long or circular; every
// walk over them stops after this many steps.
constexpr int MAX_TYPE_DEPTH = 64;

// A pointer must be bracketed before [] or () is added, as those bind tighter: "*" and a bound of
// 3 become "(*)[3]", not "*[3]", which would be an array of pointers.
bool IsDeclaratorStart(const std::string& inner)
{
    return !inner.empty() && inner[0] == '*';
}

const char* AggregateKeyword(TypeKind kind)
{
    switch (kind) {
    case TypeKind::Struct: return "struct";
    case TypeKind::Union: return "union";
    case TypeKind::Class: return "class";
    case TypeKind::Enum: return "enum";
    default: return "";
    }
}

// "int" and "[4]" give "int[4]"; "int" and "*" give "int *".
std::string Joined(std::string head, const std::string& inner)
{
    if (inner.empty())
        return head;
    if (inner[0] != '[')
        head += ' ';
    return head + inner;
}

// Looks through nested arrays and the other qualifier. A typedef ends the search, since its name
// would hide the qualifier from the reader.
bool ElementQualified(const TypeTable& types, TypeId array, TypeKind qualifier)
{
    for (int step = 0; step < MAX_TYPE_DEPTH; ++step) {
        const Type* t = types.Get(array);
        if (!t)
            return false;
        if (t->kind == qualifier)
            return true;
        if (t->kind != TypeKind::Array && t->kind != TypeKind::Const && t->kind != TypeKind::Volatile)
            return false;
        array = t->target;
    }
    return false;
}

// A spelling visits at most this many types: a function whose parameters
// point back to it would otherwise fan out without end.
constexpr int MAX_SPELLING_STEPS = 4096;

// Builds the C declaration of type id around the declarator inner, the way
// C nests them: pointers bind left, arrays and calls right.
std::string Declare(const TypeTable& types, TypeId id, const std::string& inner, int depth, int& steps)
{
    // NO_TYPE has no entry, so a pointer to it ends here as "void *".
    const Type* t = types.Get(id);
    if (!t)
        return Joined("void", inner);
    // The depth bounds one chain; steps is shared by all branches and bounds their sum.
    if (depth > MAX_TYPE_DEPTH || ++steps > MAX_SPELLING_STEPS)
        return Joined("...", inner);
    switch (t->kind) {
    case TypeKind::Void:
        return Joined("void", inner);
    case TypeKind::Base:
    case TypeKind::Typedef:
        return Joined(t->name.empty() ? "?" : t->name, inner);
    case TypeKind::Enum:
    case TypeKind::Struct:
    case TypeKind::Union:
    case TypeKind::Class:
        return Joined(std::string(AggregateKeyword(t->kind)) + ' ' + (t->name.empty() ? "{...}" : t->name), inner);
    case TypeKind::Pointer:
        return Declare(types, t->target, "*" + inner, depth + 1, steps);
    case TypeKind::Const:
    case TypeKind::Volatile: {
        const char* word = t->kind == TypeKind::Const ? "const" : "volatile";
        const Type* target = types.Get(t->target);
        // Compilers qualify an array and its elements alike; C spells the
        // qualifier once, on the element.
        if (target && target->kind == TypeKind::Array && ElementQualified(types, t->target, t->kind))
            return Declare(types, t->target, inner, depth + 1, steps);
        // A qualified pointer takes the word right of its star: "const" becomes "*const", then
        // "char *const". Any other target takes it in front, as in "const char *".
        if (target && target->kind == TypeKind::Pointer)
            return Declare(types, t->target, inner.empty() ? std::string(word) : std::string(word) + ' ' + inner,
                           depth + 1, steps);
        return std::string(word) + ' ' + Declare(types, t->target, inner, depth + 1, steps);
    }
    case TypeKind::Array: {
        std::string dims = IsDeclaratorStart(inner) ? "(" + inner + ")" : inner;
        // The outer bound is appended before the element is visited, so [4] of [3] comes out as
        // "[4][3]".
        dims += t->count == UNKNOWN_BOUND ? std::string("[]") : "[" + std::to_string(t->count) + "]";
        return Declare(types, t->target, dims, depth + 1, steps);
    }
    case TypeKind::Function: {
        // For a pointer to a function, "*" becomes "(*)", then "(*)(int)", and the result type
        // goes in front: "void (*)(int)".
        std::string call = IsDeclaratorStart(inner) ? "(" + inner + ")" : inner;
        call += '(';
        for (size_t i = 0; i < t->parameters.size(); ++i) {
            if (i)
                call += ", ";
            call += Declare(types, t->parameters[i], "", depth + 1, steps);
        }
        if (t->variadic)
            call += t->parameters.empty() ? "..." : ", ...";
        else if (t->parameters.empty())
            call += "void";
        call += ')';
        return Declare(types, t->target, call, depth + 1, steps);
    }
    }
    return Joined("?", inner);
}

}  // namespace

TypeId TypeTable::Add(Type type)
{
    // Reserving the whole chunk up front keeps push_back from reallocating, so pointers from Get
    // stay valid. When chunks_ itself grows, the inner vectors move but their buffers do not.
    if (count_ % CHUNK == 0) {
        chunks_.emplace_back();
        chunks_.back().reserve(CHUNK);
    }
    chunks_.back().push_back(std::move(type));
    return static_cast<TypeId>(count_++);
}

TypeId TypeTable::Strip(TypeId id) const
{
    for (int step = 0; step < MAX_TYPE_DEPTH; ++step) {
        const Type* t = Get(id);
        if (!t || (t->kind != TypeKind::Typedef && t->kind != TypeKind::Const && t->kind != TypeKind::Volatile))
            return id;
        id = t->target;
    }
    // Reached by a loop or an overlong chain; Get then answers null, as for void.
    return NO_TYPE;
}

std::vector<uint64_t> TypeTable::Dimensions(TypeId id) const
{
    std::vector<uint64_t> dims;
    for (int step = 0; step < MAX_TYPE_DEPTH; ++step) {
        // Stripping at each level counts dimensions hidden in a typedef: four elements of a
        // typedef for int[3] give {4, 3}.
        const Type* t = Get(Strip(id));
        if (!t || t->kind != TypeKind::Array)
            break;
        dims.push_back(t->count);
        id = t->target;
    }
    return dims;
}

std::string TypeName(const TypeTable& types, TypeId id)
{
    int steps = 0;
    return Declare(types, id, "", 0, steps);
}
