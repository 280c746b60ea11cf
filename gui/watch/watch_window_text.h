// Words and names the Watch window's parts share.
#pragma once

#include <QString>

#include "debuginfo/value_format.h"

// Start refused for want of an open port.
QString WatchRefusalWithoutPort();
// A row's format from its name in the menus and sessions (typed when unknown).
ValueFormat WatchFormatFromName(const QString& name);
