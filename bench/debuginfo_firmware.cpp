/*
 * Generates C sources full of struct globals, cross-compiles and links them for a Cortex-M4, and
 * keeps the resulting ELF for later runs. BuildDebugFirmware returns an ELF that is already there;
 * otherwise WriteUnit writes one source per unit into a scratch directory, a linker script joins
 * them, and one shell command compiles and links. The scratch directory is removed after a
 * successful build, so a failed one leaves its sources to look at.
 */
#include "debuginfo_firmware.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// One struct type per global, with members of every common kind, so that
// the debug information is dominated by types and members, as in firmware
// with many configuration and state records.
void WriteUnit(const std::string& path, int unit, int perUnit)
{
    std::ofstream out(path);
    out << "#include <stdint.h>\n";
    for (int g = 0; g < perUnit; ++g) {
        // Unit and index both go into the tag, so no two globals share a type: unit 2, g 4 gives
        // struct u2_rec4 and u2_var4.
        out << "struct u" << unit << "_rec" << g << " {\n";
        for (int m = 0; m < 8; ++m) {
            out << "    uint32_t count" << m << ";\n"
                << "    int16_t level" << m << "[4];\n"
                << "    float gain" << m << ";\n"
                << "    struct { uint8_t lo, hi; } pair" << m << ";\n"
                << "    unsigned flag" << m << " : 3;\n";
        }
        out << "};\n";
        // Globals 0, 4, 8 and so on are static. The compiler may drop a static that nothing refers
        // to, so the same test below adds a function returning its address.
        out << (g % 4 == 0 ? "static " : "") << "struct u" << unit << "_rec" << g << " u" << unit << "_var" << g
            << ";\n";
        if (g % 4 == 0)
            out << "void *u" << unit << "_keep" << g << "(void) { return &u" << unit << "_var" << g << "; }\n";
    }
    // The linker script's entry point; a definition in a second unit would fail the link.
    if (unit == 0)
        out << "void Reset_Handler(void) { for (;;) {} }\n";
}

}  // namespace

std::string BuildDebugFirmware(const std::string& dir, int units, int perUnit, std::string* error)
{
    // The counts in the name are the whole cache key, so a change to the generated code needs the
    // old file deleted.
    const std::string elf = dir + "/debug_firmware_" + std::to_string(units) + "x" + std::to_string(perUnit) + ".elf";
    struct stat st;
    if (stat(elf.c_str(), &st) == 0 && st.st_size > 0)
        return elf;
    const std::string src = dir + "/debug_firmware_src";
    std::filesystem::create_directories(src);
    for (int u = 0; u < units; ++u)
        WriteUnit(src + "/unit" + std::to_string(u) + ".c", u, perUnit);
    std::ofstream(src + "/big.ld") << "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 16M\n"
                                      "         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64M }\n"
                                      "ENTRY(Reset_Handler)\n"
                                      "SECTIONS { .text : { *(.text*) *(.rodata*) } > FLASH\n"
                                      "  .data : { *(.data*) } > RAM AT > FLASH\n"
                                      "  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM }\n";
    const std::string flags = "-mcpu=cortex-m4 -mthumb -O0 -gdwarf-5 -ffreestanding -fno-common";
    // Up to 8 compilers run at once with 8 sources each: 20 units make batches of 8, 8 and 4. The
    // link writes a .tmp file that mv renames after success, so a failed link leaves nothing under
    // the name that stat accepts above.
    const std::string command = "cd '" + src + "' && ls unit*.c | xargs -P 8 -n 8 arm-none-eabi-gcc " +
                                flags + " -c && arm-none-eabi-gcc " + flags +
                                " -nostdlib -T big.ld -Wl,--build-id=none -o '" + elf + ".tmp' unit*.o && mv '" +
                                elf + ".tmp' '" + elf + "'";
    if (std::system(command.c_str()) != 0) {
        *error = "cannot build the benchmark firmware (needs arm-none-eabi-gcc): " + command;
        return "";
    }
    std::filesystem::remove_all(src);
    return elf;
}
