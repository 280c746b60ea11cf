/*
 * The stamp is the moment this one file was last compiled.
 */
#include "app/build_stamp.h"

const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;
