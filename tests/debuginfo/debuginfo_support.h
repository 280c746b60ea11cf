// Shared helpers of the debug-information tests: the compiler-built
// fixtures, a load that records every warning, and the bytes the file holds
// at a target address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/debug_info.h"

// The fixtures rebuilt by fixtures/rebuild.sh, one per compiler set-up.
const std::vector<std::string>& DebugFixtures();
std::string DebugFixturePath(const std::string& name);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Standard output of a shell command; exitStatus gets its exit status.
std::string ShellOutput(const std::string& command, int* exitStatus = nullptr);

struct LoadedInfo {
    std::vector<uint8_t> bytes;  // exactly the file's length, so ASan sees reads past it
    std::unique_ptr<DebugInfo> info = std::make_unique<DebugInfo>();
    std::vector<DebugWarning> warnings;
    int status = -1;
};

// Loads bytes (copied into a buffer of exactly their length).
std::unique_ptr<LoadedInfo> LoadBytes(const std::vector<uint8_t>& bytes);
std::unique_ptr<LoadedInfo> LoadFixture(const std::string& name);

// The file's bytes at a target address, from the section headers of the
// sections that occupy space in the file; false when any byte has none.
bool BytesAtAddress(const std::vector<uint8_t>& file, uint32_t address, uint32_t size, std::vector<uint8_t>* out);

// Where a section named name lies in the file (offset, size); false when the
// file has none.
bool SectionOfFile(const std::vector<uint8_t>& file, const std::string& name, uint32_t* offset, uint32_t* size,
                   uint32_t* headerOffset = nullptr);
