// The typed side of tavrin-cli read and watch: resolves variable paths
// ("motor.rpm", "sine_table[5]", "unit_b.c::s_level") through the debug
// information of the --elf files, and decodes each reply with --format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/debug_info.h"
#include "debuginfo/value_format.h"
#include "elf/symbol_rows.h"
#include "link/csv_writer.h"

class ReadTypes {
public:
    // command names the sub-command in warnings about the debug information.
    explicit ReadTypes(const char* command = "read");
    ~ReadTypes();

    // Reads the debug information of each file; a file without any is fine.
    // Returns 0, or -1 when a file cannot be opened (the symbol load reports
    // that itself).
    int Load(const std::vector<const char*>& files);

    // "typed", "dec" or "hex". Returns 0, or -1 for any other word.
    int SetFormat(const char* word);
    bool Decodes() const { return decode_; }

    // Finds the bytes of a target named by text and notes it as the next
    // target (in request order). A plain name is a symbol first (the first
    // row of that exact name), then a variable of the debug information; a
    // name with '.', '[' or "::" is a variable path first, then a symbol.
    // Returns 0, or -1 with *error saying which part of the path failed.
    int Locate(const SymbolRows& rows, const char* text, uint32_t* address, int32_t* size, std::string* error);

    // Notes the target read next (in request order) so that its reply can
    // be decoded: its type when text is a path or a variable's name at that
    // address, none otherwise.
    void Note(const std::string& text, uint32_t address);

    // " = VALUE" for the reply data of target number index under the chosen
    // format; "" without --format or when the target has no type.
    std::string ValueSuffix(size_t index, const uint8_t* data, int32_t count) const;

    // Whether the debug information gave target number index a type, and
    // whether that type is a single value (a base type, an enum, a pointer
    // or a bitfield) rather than a struct, union or array.
    bool Typed(size_t index) const;
    bool Scalar(size_t index) const;

    // The value of target number index in format; "" when it has no type.
    // Only reads what Locate and Note prepared, so it may run on another
    // thread once they are done.
    std::string ValueText(size_t index, const uint8_t* data, size_t count, ValueFormat format) const;
    // The CSV cell of target number index (typed_cell.h); "" when it has no
    // type. The same threading as ValueText.
    std::string CellText(size_t index, const uint8_t* data, size_t count, CellFormat format) const;

    // How target number index reads as a number: its base type's encoding
    // (an enum's underlying one; Unsigned for a pointer), None when it has
    // no type or is not a single value.
    BaseEncoding Encoding(size_t index) const;

    // Parses text as a value of target number index's type into count
    // bytes (ParseValue). Returns 0, or -1 with *error; -1 for an untyped
    // target too.
    int ParseText(size_t index, const char* text, uint8_t* bytes, size_t count, std::string* error) const;

    // The name of target number index's type once typedefs and qualifiers
    // are stripped ("recorder_block"), "" when it has none.
    std::string TypeName(size_t index) const;

private:
    struct LoadedFile;
    struct Noted {
        const DebugInfo* info = nullptr;  // none: untyped
        VariablePath path;
    };
    const char* command_;
    std::vector<std::unique_ptr<LoadedFile>> files_;
    std::vector<Noted> noted_;
    ValueFormat format_ = ValueFormat::Typed;
    bool decode_ = false;
};
