// The line editor. Invariants: orig_line_len <= cursor_pos <= line->len; the terminal
// cursor stands where the bytes from the line's start to cursor_pos end on screen; bytes
// before orig_line_len (earlier lines of the statement) are never touched. A multi-byte
// character being typed sits at the cursor, complete or not yet shown.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/repl.h"
#include "py/runtime.h"

namespace {

constexpr uint8_t AUTO_INDENT_ENABLED = 0x01;
constexpr uint8_t AUTO_INDENT_JUST_ADDED = 0x02;

enum : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,            // after ESC
    ESEQ_ESC_BRACKET = 2,    // after ESC "["
    ESEQ_ESC_BRACKET_DIGIT,  // after ESC "[" and a digit
    ESEQ_ESC_O,              // after ESC "O"
};

constexpr int CHAR_CTRL_A = 0x01;
constexpr int CHAR_CTRL_C = 0x03;
constexpr int CHAR_CTRL_E = 0x05;
constexpr int CHAR_CTRL_L = 0x0C;

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;  // continuation bytes received for the character being typed
    uint8_t utf8_needed;      // continuation bytes that character needs; 0: none is pending
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
};

readline_t rl;

inline bool is_continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Continuation bytes that follow a lead byte.
inline uint8_t continuation_count(uint8_t lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    return 0;
}

// Columns taken by n bytes: every byte that is not a continuation byte.
size_t count_columns(const char *s, size_t n) {
    size_t cols = 0;
    for (size_t i = 0; i < n; ++i) {
        cols += !is_continuation((uint8_t)s[i]);
    }
    return cols;
}

void write_bytes(const char *s, size_t n) {
    if (n) {
        sk_hal_stdout_tx_strn(s, n);
    }
}

void write_str(const char *s) {
    sk_hal_stdout_tx_str(s);
}

size_t editable_columns(void) {
    return count_columns(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
}

// Writes the line from the cursor to its end, puts the terminal cursor `forward` bytes
// after the old cursor position and advances cursor_pos to match. Erases the rest of the
// terminal line first when the line has become shorter than `columns_before`.
void redraw_from_cursor(size_t columns_before, size_t forward) {
    vstr_t *l = rl.line;
    if (editable_columns() < columns_before) {
        sk_hal_erase_line_from_cursor();
    }
    write_bytes(l->buf + rl.cursor_pos, l->len - rl.cursor_pos);
    size_t from = rl.cursor_pos + forward;
    sk_hal_move_cursor_back(count_columns(l->buf + from, l->len - from));
    rl.cursor_pos = from;
}

// Bytes of the character that starts at pos (its lead byte and the continuation bytes
// after it, within the line).
size_t char_len_at(size_t pos) {
    const vstr_t *l = rl.line;
    size_t end = pos + 1;
    while (end < l->len && is_continuation((uint8_t)l->buf[end])) {
        ++end;
    }
    return end - pos;
}

// Bytes of the character that ends at pos (stepping back to its lead byte, never before
// the start of the editable line).
size_t char_len_before(size_t pos) {
    const vstr_t *l = rl.line;
    size_t start = pos - 1;
    while (start > rl.orig_line_len && is_continuation((uint8_t)l->buf[start])) {
        --start;
    }
    return pos - start;
}

void move_home(void) {
    sk_hal_move_cursor_back(count_columns(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len));
    rl.cursor_pos = rl.orig_line_len;
}

void move_end(void) {
    write_bytes(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

void insert_bytes(size_t pos, const char *s, size_t n) {
    vstr_t *l = rl.line;
    size_t tail = l->len - pos;
    vstr_add_len(l, n);
    memmove(l->buf + pos + n, l->buf + pos, tail);
    memcpy(l->buf + pos, s, n);
}

// A character whose continuation bytes stopped coming is dropped: it was never shown.
void drop_pending_char(void) {
    if (rl.utf8_needed) {
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, 1u + rl.utf8_cont_chars);
        rl.utf8_needed = 0;
        rl.utf8_cont_chars = 0;
    }
}

// Replaces the editable part by a history entry (or nothing) and shows it.
void show_history(const char *entry) {
    size_t columns_before = editable_columns();
    move_home();
    rl.line->len = rl.orig_line_len;
    if (entry) {
        vstr_add_str(rl.line, entry);
    }
    redraw_from_cursor(columns_before, rl.line->len - rl.orig_line_len);
}

void push_history_n(const char *text, size_t n) {
    if (n == 0) {
        return;
    }
    const char **hist = SK_STATE_VM(readline_hist);
    if (hist[0] && strlen(hist[0]) == n && memcmp(hist[0], text, n) == 0) {
        return;
    }
    char *copy = (char *)m_malloc_maybe_without_collect(n + 1);
    if (!copy) {
        return;
    }
    memcpy(copy, text, n);
    copy[n] = 0;
    memmove(&hist[1], &hist[0], (SK_READLINE_HIST_SIZE - 1) * sizeof(hist[0]));
    hist[0] = copy;
}

// After a line that ends a statement's earlier line: indent like that line, one level
// deeper after a colon; two blank lines in a row stop indenting.
void auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *l = rl.line;
    if (l->len < 2 || l->buf[l->len - 1] != '\n') {
        return;
    }
    size_t last = l->len - 1;  // the "\n" that ends the previous line
    size_t start = last;
    while (start > 0 && l->buf[start - 1] != '\n') {
        --start;
    }
    size_t spaces = 0;
    while (start + spaces < last && l->buf[start + spaces] == ' ') {
        ++spaces;
    }
    if (start > 0 && start + spaces == last) {
        // The previous line is blank: is the one before it blank too?
        size_t p = start - 1;  // the "\n" that ends the line before
        while (p > 0 && l->buf[p - 1] == ' ') {
            --p;
        }
        if (p == 0 || l->buf[p - 1] == '\n') {
            return;
        }
    }
    size_t n = spaces / 4 + (l->buf[last - 1] == ':' ? 1 : 0);
    for (size_t i = 0; i < n; ++i) {
        vstr_add_strn(l, "    ", 4);
        write_str("    ");
        rl.cursor_pos += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void key_backspace(size_t columns_before) {
    if (rl.cursor_pos == rl.orig_line_len) {
        return;
    }
    const char *buf = rl.line->buf;
    size_t lead = rl.cursor_pos - rl.orig_line_len;
    bool all_spaces = true;
    for (size_t i = rl.orig_line_len; i < rl.cursor_pos; ++i) {
        if (buf[i] != ' ') {
            all_spaces = false;
            break;
        }
    }
    size_t bytes, columns;
    if (all_spaces && lead >= 4) {
        bytes = columns = 4;
    } else {
        bytes = char_len_before(rl.cursor_pos);
        columns = 1;
    }
    rl.cursor_pos -= bytes;
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, bytes);
    sk_hal_move_cursor_back(columns);
    redraw_from_cursor(columns_before, 0);
}

void key_delete(size_t columns_before) {
    if (rl.cursor_pos == rl.line->len) {
        return;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, char_len_at(rl.cursor_pos));
    redraw_from_cursor(columns_before, 0);
}

void key_tab(size_t columns_before) {
    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        // Tab right after an automatic indent keeps it and stops indenting for this
        // statement: pasted text brings its own indentation.
        rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_ENABLED;
        return;
    }
    const char *buf = rl.line->buf;
    if (rl.cursor_pos > 0) {
        char before = buf[rl.cursor_pos - 1];
        if (before == ' ' || before == '\t' || before == '\n' || before == '\r') {
            insert_bytes(rl.cursor_pos, "    ", 4);
            redraw_from_cursor(columns_before, 4);
            return;
        }
    }
    const char *completion = nullptr;
    int n = sk_repl_autocomplete(buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len, &sk_plat_print,
                                 &completion);
    if (n == 0) {
        return;
    }
    if (n < 0) {
        // The candidates are on the lines above: show the line again.
        write_str(rl.prompt);
        write_bytes(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        redraw_from_cursor(columns_before, 0);
        return;
    }
    insert_bytes(rl.cursor_pos, completion, (size_t)n);
    redraw_from_cursor(columns_before, (size_t)n);
}

void key_insert(int c, size_t columns_before) {
    uint8_t b = (uint8_t)c;
    if (is_continuation(b)) {
        if (!rl.utf8_needed) {
            return;  // no character is waiting for it
        }
        rl.utf8_cont_chars++;
        vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars, b);
        if (rl.utf8_cont_chars == rl.utf8_needed) {
            size_t n = 1u + rl.utf8_cont_chars;
            rl.utf8_needed = 0;
            rl.utf8_cont_chars = 0;
            redraw_from_cursor(columns_before, n);
        }
        return;
    }
    vstr_ins_byte(rl.line, rl.cursor_pos, b);
    rl.utf8_cont_chars = 0;
    rl.utf8_needed = continuation_count(b);
    if (!rl.utf8_needed) {
        redraw_from_cursor(columns_before, 1);
    }
}

void escape_bracket(int c) {
    vstr_t *l = rl.line;
    const char **hist = SK_STATE_VM(readline_hist);
    switch (c) {
        case 'A':  // up: an older entry
            if (rl.hist_cur < SK_READLINE_HIST_SIZE - 1 && hist[rl.hist_cur + 1]) {
                rl.hist_cur++;
                show_history(hist[rl.hist_cur]);
            }
            break;
        case 'B':  // down: a newer entry, or the empty line
            if (rl.hist_cur >= 0) {
                rl.hist_cur--;
                show_history(rl.hist_cur >= 0 ? hist[rl.hist_cur] : nullptr);
            }
            break;
        case 'C':  // right
            if (rl.cursor_pos < l->len) {
                size_t n = char_len_at(rl.cursor_pos);
                write_bytes(l->buf + rl.cursor_pos, n);
                rl.cursor_pos += n;
            }
            break;
        case 'D':  // left
            if (rl.cursor_pos > rl.orig_line_len) {
                rl.cursor_pos -= char_len_before(rl.cursor_pos);
                sk_hal_move_cursor_back(1);
            }
            break;
        case 'H':
            move_home();
            break;
        case 'F':
            move_end();
            break;
        default:
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------- terminal output
void sk_hal_move_cursor_back(size_t columns) {
    if (columns == 0) {
        return;
    }
    if (columns <= 4) {
        write_bytes("\b\b\b\b", columns);
        return;
    }
    // ESC "[" count "D": room for the largest count there is.
    char seq[2 + 20 + 1];
    char digits[20];
    size_t nd = 0;
    for (size_t v = columns; v; v /= 10) {
        digits[nd++] = (char)('0' + v % 10);
    }
    size_t n = 0;
    seq[n++] = 0x1B;
    seq[n++] = '[';
    while (nd) {
        seq[n++] = digits[--nd];
    }
    seq[n++] = 'D';
    write_bytes(seq, n);
}

void sk_hal_erase_line_from_cursor(void) {
    write_str("\x1b[K");
}

// ---------------------------------------------------------------- the editor
void readline_init0(void) {
    memset(SK_STATE_VM(readline_hist), 0, sizeof(SK_STATE_VM(readline_hist)));
}

void readline_push_history(const char *line) {
    push_history_n(line, strlen(line));
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.utf8_needed = 0;
    rl.prompt = prompt;
    write_str(prompt);
    if (line->len == 0) {
        // A new statement: indenting is on again (and nothing has been added yet).
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    // "Just added" speaks of this line only: Enter right after an indent returns before
    // the bit is cleared, and a space on a line that got no indent must not cut into the
    // line before.
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    auto_indent();
}

int readline_process_char(int c) {
    vstr_t *l = rl.line;
    size_t columns_before = editable_columns();
    if (rl.escape_seq == ESEQ_NONE) {
        if (c >= 0x80 && c <= 0xBF) {
            key_insert(c, columns_before);
        } else {
            drop_pending_char();
            columns_before = editable_columns();
            if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && l->len == rl.orig_line_len) {
                return c;
            }
            switch (c) {
                case CHAR_CTRL_A:
                    move_home();
                    break;
                case CHAR_CTRL_C:
                    return READLINE_CTRL_C;
                case CHAR_CTRL_E:
                    move_end();
                    break;
                case '\r':
                    write_str("\r\n");
                    push_history_n(l->buf + rl.orig_line_len, l->len - rl.orig_line_len);
                    return READLINE_ENTER;
                case 0x1B:
                    rl.escape_seq = ESEQ_ESC;
                    break;
                case 0x08:
                case 0x7F:
                    key_backspace(columns_before);
                    break;
                case '\t':
                    key_tab(columns_before);
                    break;
                case CHAR_CTRL_L:
                    write_str("\x1b[;H\x1b[2J");
                    write_str(rl.prompt);
                    write_bytes(l->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
                    redraw_from_cursor(columns_before, 0);
                    break;
                default:
                    if (c == ' ' && (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) &&
                        rl.cursor_pos == l->len && l->len >= rl.orig_line_len + 4) {
                        // Text pasted after an automatic indent brings its own: keep one of
                        // the four spaces for this one and stop indenting for this statement.
                        vstr_cut_tail_bytes(l, 3);
                        rl.cursor_pos -= 3;
                        sk_hal_move_cursor_back(3);
                        rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_ENABLED;
                    } else if (c >= 0x20) {
                        key_insert(c, columns_before);
                    }
                    // other control bytes (a lone line feed among them) are ignored
                    break;
            }
        }
    } else if (rl.escape_seq == ESEQ_ESC) {
        rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET) {
        if (c >= '0' && c <= '9') {
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
            rl.escape_seq_buf[0] = (char)c;
        } else {
            rl.escape_seq = ESEQ_NONE;
            escape_bracket(c);
        }
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET_DIGIT) {
        rl.escape_seq = ESEQ_NONE;
        if (c == '~') {
            switch (rl.escape_seq_buf[0]) {
                case '1':
                case '7':
                    move_home();
                    break;
                case '4':
                case '8':
                    move_end();
                    break;
                case '3':
                    key_delete(columns_before);
                    break;
                default:
                    break;
            }
        }
    } else {  // ESEQ_ESC_O
        rl.escape_seq = ESEQ_NONE;
        if (c == 'H') {
            move_home();
        } else if (c == 'F') {
            move_end();
        }
    }
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    return READLINE_CONTINUE;
}

int readline_resume(void) {
    for (;;) {
        int r = readline_process_char(sk_hal_stdin_rx_chr());
        if (r != READLINE_CONTINUE) {
            return r;
        }
    }
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    return readline_resume();
}
