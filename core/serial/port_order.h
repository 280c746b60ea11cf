// The order in which discovered serial devices are offered: USB serial
// adapters (ttyUSB*) first, then USB modems and CDC-ACM boards (ttyACM*),
// then everything else; within each group in natural order, so ttyUSB2 comes
// before ttyUSB10. The first entry is the one an Open uses by default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Strict weak order over device paths, e.g. /dev/ttyUSB0.
bool PortPathLess(std::string_view a, std::string_view b);

void SortPortPaths(std::vector<std::string>* paths);
