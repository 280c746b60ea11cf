// Command numbers of the shell. The menu, the toolbar and the accelerator
// table all send these; the frame routes them to the view first, then to the
// application, then handles what is left itself.
#pragma once

enum CommandId : int {
    ID_VIEW_WATCH = 32800,  // the Watch window: the program's own command
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
};
