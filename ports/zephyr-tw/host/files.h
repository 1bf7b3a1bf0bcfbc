// Host side of the program-file service (tw_os_file_*): which desktop directory the board's
// file tree is.
#pragma once

namespace tw_host {

// The run command: the board's "/" (and so "" and "/lib") becomes the directory holding the
// program, and the program's own path keeps naming the program. Before this is called no
// board path names anything, and the source reader opens desktop paths as given.
void files_map_program(const char *program_path);

}  // namespace tw_host
