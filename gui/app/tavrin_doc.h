// The document: the tool keeps no document of its own (symbols come from ELF
// files through File > Open, which the view handles), so it stores and
// loads nothing and is never modified; closing never asks to save.
#pragma once

class CTavrinDoc {
public:
    bool OnNewDocument();
};
