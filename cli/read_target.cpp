/*
 * Keeps one noted entry per target and decodes reply bytes by that entry's index. Load must run
 * first, since Locate and Note search the debug information it collects; Note always appends an
 * entry, Locate only on success. The decoding methods check the index through Typed, so an untyped
 * target or an index past the end yields an empty, false or error result. Typed entries point into
 * debug information owned by files_, so they are valid only while this object lives.
 */
#include "read_target.h"

#include <cstdio>
#include <cstring>

#include "elf/elf_image.h"
#include "debuginfo/target_resolver.h"
#include "debuginfo/value_parse.h"
#include "elf/output_escape.h"
#include "link_options.h"
#include "debuginfo/typed_cell.h"

// Members are destroyed in reverse order, so info goes before the image it reads; elf must stay
// declared first.
struct ReadTypes::LoadedFile {
    ElfImage elf;  // kept mapped: the index reads the image in place
    DebugInfo info;
};

ReadTypes::ReadTypes(const char* command) : command_(command) {}
// Defaulted here, where LoadedFile is complete, because unique_ptr needs the full type to delete
// it.
ReadTypes::~ReadTypes() = default;

int ReadTypes::Load(const std::vector<const char*>& files)
{
    for (const char* path : files) {
        // A separate heap object keeps each DebugInfo at a fixed address while files_ grows, so
        // pointers to it stay valid.
        auto file = std::make_unique<LoadedFile>();
        if (OpenElfFile(&file->elf, path) != 0)
            return -1;
        // The sink holds path and command as bare pointers, so both strings must last as long as
        // it can be called.
        file->info.SetWarningSink([path, command = command_](const DebugWarning& w) {
            std::fprintf(stderr, "tavrin-cli %s: %s: %s%s0x%llX: %s\n", command, Escaped(path).c_str(),
                         w.section.c_str(), w.section.empty() ? "" : " at ", static_cast<unsigned long long>(w.offset),
                         Escaped(w.reason.c_str()).c_str());
        });
        if (file->info.Load(file->elf.base, file->elf.fileSize) != 0)
            continue;  // not ELF32: the symbol load says so
        files_.push_back(std::move(file));
    }
    return 0;
}

int ReadTypes::SetFormat(const char* word)
{
    // The command line offers the three formats a reader of the log needs.
    if (std::strcmp(word, "typed") != 0 && std::strcmp(word, "dec") != 0 && std::strcmp(word, "hex") != 0)
        return -1;
    if (ParseValueFormat(word, &format_) != 0)
        return -1;
    // A reader asking for decimal means the number the value stands for:
    // 21.99 for a float, -2000 for an int16_t, not their bits. hex keeps
    // the raw representation.
    if (format_ == ValueFormat::Decimal)
        format_ = ValueFormat::Number;
    // format_ already defaults to Typed, so this flag is what tells a chosen format from none. A
    // refused word does not set it.
    decode_ = true;
    return 0;
}

int ReadTypes::Locate(const SymbolRows& rows, const char* text, uint32_t* address, int32_t* size, std::string* error)
{
    TargetResolver resolver;
    resolver.SetSymbols(SymbolLookupOf(rows));
    for (const auto& file : files_)
        resolver.AddDebugInfo(&file->info);
    ResolvedTarget found;
    TargetResolver::Failure failure = TargetResolver::Failure::None;
    std::string why;
    if (resolver.Resolve(text, &found, &failure, &why) != 0) {
        if (files_.empty())
            *error = "not ADDRESS:SIZE and no --elf file given";
        else
            *error = failure == TargetResolver::Failure::UnknownSymbol ? "unknown symbol" : why;
        return -1;
    }
    *address = found.address;
    *size = static_cast<int32_t>(found.size);
    Noted noted;
    noted.info = found.info;
    noted.path = found.path;
    noted_.push_back(noted);
    return 0;
}

void ReadTypes::Note(const std::string& text, uint32_t address)
{
    Noted noted;
    for (const auto& file : files_) {
        VariablePath path;
        std::string why;
        // A symbol read by name is decoded only when the debug information
        // puts a variable of that name at the same address.
        if (file->info.ResolvePath(text, &path, &why) == 0 && path.address == address) {
            noted.info = &file->info;
            noted.path = path;
            break;
        }
    }
    // Appended even when no file matched: the empty entry keeps later indices in step with the
    // targets.
    noted_.push_back(noted);
}

std::string ReadTypes::ValueSuffix(size_t index, const uint8_t* data, int32_t count) const
{
    // A negative count must stop here, because the cast to size_t would turn -1 into an enormous
    // length.
    if (!decode_ || !Typed(index) || count < 0)
        return {};
    return " = " + ValueText(index, data, static_cast<size_t>(count), format_);
}

bool ReadTypes::Typed(size_t index) const
{
    return index < noted_.size() && noted_[index].info;
}

bool ReadTypes::Scalar(size_t index) const
{
    if (!Typed(index))
        return false;
    const Noted& n = noted_[index];
    // A nonzero bitSize marks a bitfield, which is one value whatever its declared type, so no
    // type lookup is needed.
    if (n.path.bitSize != 0)
        return true;
    const TypeTable& types = n.info->Types();
    const Type* t = types.Get(types.Strip(n.path.type));
    return t && (t->kind == TypeKind::Base || t->kind == TypeKind::Enum || t->kind == TypeKind::Pointer);
}

std::string ReadTypes::ValueText(size_t index, const uint8_t* data, size_t count, ValueFormat format) const
{
    if (!Typed(index))
        return {};
    const Noted& n = noted_[index];
    return FormatValue(data, count, n.info->Types(), n.path.type, n.path.bigEndian, format,
                       BitRange{n.path.bitOffset, n.path.bitSize});
}

std::string ReadTypes::CellText(size_t index, const uint8_t* data, size_t count, CellFormat format) const
{
    if (!Typed(index))
        return {};
    const Noted& n = noted_[index];
    return TypedCellText(data, count, n.info->Types(), n.path, format);
}

BaseEncoding ReadTypes::Encoding(size_t index) const
{
    if (!Scalar(index))
        return BaseEncoding::None;
    const Noted& n = noted_[index];
    const TypeTable& types = n.info->Types();
    const Type* t = types.Get(types.Strip(n.path.type));
    // Scalar accepts a bitfield without looking up its type, so t can still be null here.
    if (!t)
        return BaseEncoding::None;
    return t->kind == TypeKind::Pointer ? BaseEncoding::Unsigned : t->encoding;
}

int ReadTypes::ParseText(size_t index, const char* text, uint8_t* bytes, size_t count, std::string* error) const
{
    if (!Typed(index)) {
        *error = "no type";
        return -1;
    }
    // Uses the same type, byte order and bit range as ValueText, so text is encoded by the layout
    // that replies are decoded with.
    const Noted& n = noted_[index];
    return ParseValue(text, n.info->Types(), n.path.type, n.path.bigEndian, BitRange{n.path.bitOffset, n.path.bitSize},
                      bytes, count, error);
}

std::string ReadTypes::TypeName(size_t index) const
{
    if (!Typed(index))
        return {};
    const Noted& n = noted_[index];
    const TypeTable& types = n.info->Types();
    const Type* t = types.Get(types.Strip(n.path.type));
    // A type missing from the table gives the same empty string as an untyped target.
    return t ? t->name : std::string();
}
