// The samples held in a set of rings as CSV, in the layout a recording has:
// a header row of "time_s" and one name per ring, then one row per distinct
// sample time in increasing order, seconds since `originUs` with 6 decimals,
// and one cell per ring holding its value at that time (empty when the ring
// has no sample then). Values are written as the shortest decimal text that
// reads back to the same double, so an export loses nothing of the rings.
// Fields are quoted per RFC 4180; rows end with CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "watch/sample_ring.h"

// The text of one ring value ("nan", "inf", "-inf" for those).
std::string RingValueText(double value);

// Returns 0, or -1 with *error set to errno when writing fails. names and
// rings pair up by index; a null ring gives an empty column.
int32_t WriteRingsCsv(std::FILE* out, const std::vector<std::string>& names,
                      const std::vector<const SampleRing*>& rings, int64_t originUs, int* error);
