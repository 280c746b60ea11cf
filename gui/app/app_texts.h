// The shell's fixed texts. A command's prompt is "status text\ntooltip":
// the status bar shows the part before the line break, a toolbar button's
// tooltip the part after it.
#pragma once

#define TAVRIN_CONTACT "support@tavrin.dev"

// The frame's title, set once when the frame is created and never again.
inline constexpr const char kFrameTitle[] = "Tavrin  v1.0    " TAVRIN_CONTACT;
// The application's title: the caption of every message box of the tool.
inline constexpr const char kAppTitle[] = "Tavrin  v1.0  " TAVRIN_CONTACT;

inline constexpr const char kIdleMessage[] = "Ready";

inline constexpr const char kPromptFileOpen[] = "Open document\nOpen";
inline constexpr const char kPromptFileSave[] = "Save document\nSave";
inline constexpr const char kPromptViewWatch[] = "Find, watch, plot and record variables\nWatch window";
inline constexpr const char kPromptAppAbout[] = "Program version, copyright\nAbout";
inline constexpr const char kPromptAppExit[] = "Exit\xEF\xBC\x9B\nExit";  // full-width semicolon

inline constexpr const char kIndicatorCaps[] = "CAP";
inline constexpr const char kIndicatorNum[] = "NUM";
inline constexpr const char kIndicatorScroll[] = "SCRL";

// Settings live under this organisation; the recent-file list keeps four.
inline constexpr const char kRegistryKey[] = "Tavrin";
inline constexpr int kRecentFileCount = 4;
