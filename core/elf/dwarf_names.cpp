/*
 * Maps DWARF tag and attribute codes to their names for the first-entry dump. Both lookups work
 * the same way: a low code indexes a table directly, and a code without a name there goes on to
 * the higher ranges and at last to a fixed unknown text. The result is a string literal, never
 * null, so a caller can pass it straight to a %s format and has nothing to free.
 */
#include <iterator>

#include "elf/dwarf_dump.h"

const char* DwarfTagName(uint32_t tag)
{
    // DWARF 2 tags 0x00..0x35; nullptr marks the codes DWARF 2 reserves.
    static const char* const kTags[] = {
        "DW_TAG_padding", "DW_TAG_array_type", "DW_TAG_class_type", "DW_TAG_entry_point",
        "DW_TAG_enumeration_type", "DW_TAG_formal_parameter", nullptr, nullptr,
        "DW_TAG_imported_declaration", nullptr, "DW_TAG_label", "DW_TAG_lexical_block",
        nullptr, "DW_TAG_member", nullptr, "DW_TAG_pointer_type",
        "DW_TAG_reference_type", "DW_TAG_compile_unit", "DW_TAG_string_type", "DW_TAG_structure_type",
        nullptr, "DW_TAG_subroutine_type", "DW_TAG_typedef", "DW_TAG_union_type",
        "DW_TAG_unspecified_parameters", "DW_TAG_variant", "DW_TAG_common_block", "DW_TAG_common_inclusion",
        "DW_TAG_inheritance", "DW_TAG_inlined_subroutine", "DW_TAG_module", "DW_TAG_ptr_to_member_type",
        "DW_TAG_set_type", "DW_TAG_subrange_type", "DW_TAG_with_stmt", "DW_TAG_access_declaration",
        "DW_TAG_base_type", "DW_TAG_catch_block", "DW_TAG_const_type", "DW_TAG_constant",
        "DW_TAG_enumerator", "DW_TAG_file_type", "DW_TAG_friend", "DW_TAG_namelist",
        "DW_TAG_namelist_item", "DW_TAG_packed_type", "DW_TAG_subprogram", "DW_TAG_template_type_param",
        "DW_TAG_template_value_param", "DW_TAG_thrown_type", "DW_TAG_try_block", "DW_TAG_variant_part",
        "DW_TAG_variable", "DW_TAG_volatile_type",
    };
    // The position in the table is the code, so a dropped or doubled entry would shift the names
    // after it. The count of 54 catches that, though not two entries swapped.
    static_assert(std::size(kTags) == 0x36);
    // A reserved code such as 0x06 lies inside the table but holds nullptr, so it goes on to the
    // switch and ends as unknown.
    if (tag < std::size(kTags) && kTags[tag])
        return kTags[tag];
    // These codes lie far above the table and leave gaps between them, so they are matched one by
    // one.
    switch (tag) {
    case 0x4081: return "DW_TAG_MIPS_loop";
    case 0x4101: return "DW_TAG_format_label";
    case 0x4102: return "DW_TAG_function_template";
    case 0x4103: return "DW_TAG_class_template";
    case 0x4104: return "DW_TAG_GNU_BINCL";
    case 0x4105: return "DW_TAG_GNU_EINCL";
    default: return "DW_TAG_<unknown>";
    }
}

const char* DwarfAttributeName(uint32_t attr)
{
    // DWARF 2 attributes 0x00..0x59; nullptr marks reserved codes. 0x0a, 0x0f
    // and 0x14 keep their names from the earlier DWARF version.
    static const char* const kAttributes[] = {
        nullptr, "DW_AT_sibling", "DW_AT_location", "DW_AT_name",
        nullptr, nullptr, nullptr, nullptr,
        nullptr, "DW_AT_ordering", "DW_AT_subscr_data", "DW_AT_byte_size",
        "DW_AT_bit_offset", "DW_AT_bit_size", nullptr, "DW_AT_element_list",
        "DW_AT_stmt_list", "DW_AT_low_pc", "DW_AT_high_pc", "DW_AT_language",
        "DW_AT_member", "DW_AT_discr", "DW_AT_discr_value", "DW_AT_visibility",
        "DW_AT_import", "DW_AT_string_length", "DW_AT_common_reference", "DW_AT_comp_dir",
        "DW_AT_const_value", "DW_AT_containing_type", "DW_AT_default_value", nullptr,
        "DW_AT_inline", "DW_AT_is_optional", "DW_AT_lower_bound", nullptr,
        nullptr, "DW_AT_producer", nullptr, "DW_AT_prototyped",
        nullptr, nullptr, "DW_AT_return_addr", nullptr,
        "DW_AT_start_scope", nullptr, "DW_AT_stride_size", "DW_AT_upper_bound",
        nullptr, "DW_AT_abstract_origin", "DW_AT_accessibility", "DW_AT_address_class",
        "DW_AT_artificial", "DW_AT_base_types", "DW_AT_calling_convention", "DW_AT_count",
        "DW_AT_data_member_location", "DW_AT_decl_column", "DW_AT_decl_file", "DW_AT_decl_line",
        "DW_AT_declaration", "DW_AT_discr_list", "DW_AT_encoding", "DW_AT_external",
        "DW_AT_frame_base", "DW_AT_friend", "DW_AT_identifier_case", "DW_AT_macro_info",
        "DW_AT_namelist_item", "DW_AT_priority", "DW_AT_segment", "DW_AT_specification",
        "DW_AT_static_link", "DW_AT_type", "DW_AT_use_location", "DW_AT_variable_parameter",
        "DW_AT_virtuality", "DW_AT_vtable_elem_location", "DW_AT_allocated", "DW_AT_associated",
        "DW_AT_data_location", "DW_AT_stride", "DW_AT_entry_pc", "DW_AT_use_UTF8",
        "DW_AT_extension", "DW_AT_ranges", "DW_AT_trampoline", "DW_AT_call_column",
        "DW_AT_call_file", "DW_AT_call_line",
    };
    // The rows hold four names each, which helps in finding a code: 0x11 is the second entry of
    // the fifth row, DW_AT_low_pc.
    static_assert(std::size(kAttributes) == 0x5A);
    // Code 0 and the reserved codes hold nullptr and fall through to the range tests below.
    if (attr < std::size(kAttributes) && kAttributes[attr])
        return kAttributes[attr];
    // Entry 0 stands for code 0x2001, and the codes run on without gaps up to 0x200b.
    static const char* const kMips[] = {
        "DW_AT_MIPS_fde", "DW_AT_MIPS_loop_begin", "DW_AT_MIPS_tail_loop_begin", "DW_AT_MIPS_epilog_begin",
        "DW_AT_MIPS_loop_unroll_factor", "DW_AT_MIPS_software_pipeline_depth", "DW_AT_MIPS_linkage_name",
        "DW_AT_MIPS_stride", "DW_AT_MIPS_abstract_name", "DW_AT_MIPS_clone_origin", "DW_AT_MIPS_has_inlines",
    };
    static const char* const kGnu[] = {
        "DW_AT_sf_names", "DW_AT_src_info", "DW_AT_mac_info", "DW_AT_src_coords",
        "DW_AT_body_begin", "DW_AT_body_end", "DW_AT_GNU_vector",
    };
    // The upper bound follows the array's size, so a name appended to kMips is found without a
    // change here. 0x2007 gives index 6, DW_AT_MIPS_linkage_name.
    if (attr >= 0x2001 && attr < 0x2001 + std::size(kMips))
        return kMips[attr - 0x2001];
    // 0x2107 gives index 6, the last entry; 0x2108 is already past the range.
    if (attr >= 0x2101 && attr < 0x2101 + std::size(kGnu))
        return kGnu[attr - 0x2101];
    if (attr == 0x2201)
        return "DW_AT_VMS_rtnbeg_pd_address";
    return "DW_AT_<unknown>";
}
