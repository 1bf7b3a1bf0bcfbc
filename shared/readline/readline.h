// The line editor of the friendly REPL: echo, cursor movement, insertion and deletion
// anywhere in the last line of a possibly multi-line buffer, history, Tab completion and
// automatic indentation.
#pragma once

#include <cstddef>
#include "py/misc.h"

enum : int {
    READLINE_CONTINUE = -1,  // the line is not finished yet
    READLINE_ENTER = 0,
    READLINE_CTRL_A = 1,
    READLINE_CTRL_B = 2,
    READLINE_CTRL_C = 3,
    READLINE_CTRL_D = 4,
    READLINE_CTRL_E = 5,
};

// Empties the history (at every interpreter start).
void readline_init0(void);
// Edits one line appended to `line`: writes the prompt, then reads console bytes until
// a key ends the line. Returns READLINE_ENTER or one of the control codes.
int readline(vstr_t *line, const char *prompt);
// Goes on editing the current line without writing the prompt again (after a control
// code that the caller chose to ignore).
int readline_resume(void);
// Starts a line: the bytes already in `line` are not editable.
void readline_init(vstr_t *line, const char *prompt);
// One input byte; READLINE_CONTINUE while the line is not finished.
int readline_process_char(int c);
// Adds a NUL-terminated text to the history (an empty text or a repeat of the newest
// entry is not added; a copy that cannot be allocated is dropped).
void readline_push_history(const char *line);

// Terminal cursor movement used by the editor.
void sk_hal_move_cursor_back(size_t columns);
void sk_hal_erase_line_from_cursor(void);
