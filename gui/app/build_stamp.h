// When this program was built, as the compiler records it: "Nov 13 2008"
// (day padded with a blank) and "11:48:55".
#pragma once

extern const char kBuildDate[];
extern const char kBuildTime[];
