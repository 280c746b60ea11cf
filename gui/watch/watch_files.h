// The names the Watch window's file dialogs suggest, and the extension a
// chosen name gets when it has none.
#pragma once

#include <QString>

// "<folder of the ELF>/<ELF's base name>-<what>.<suffix>", e.g.
// /work/fw/demo-session.json for /work/fw/demo.elf; without an ELF file,
// "watch-<what>.<suffix>" in the current folder.
QString SuggestedFile(const QString& elfPath, const QString& what, const QString& suffix);

// The chosen name with ".<suffix>" added when it has no extension of its
// own ("foo" becomes "foo.json"; "foo.txt" and "" stay).
QString WithDefaultSuffix(const QString& chosen, const QString& suffix);
