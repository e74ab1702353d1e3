// A pane's pipe: a shell command on the other end of a socket pair that
// receives what the pane's program writes and, when asked, sends its own
// output to the program as input. The pane owns the pipe's descriptor and
// buffered event; closing the pane closes the pipe. Single-threaded.
#pragma once

#include <string>

struct window_pane;

// Starts "/bin/sh -c command" on a socket pair. With to_command the pane's
// output from now on goes to the command's standard input; with
// from_command the command's standard output is written to the pane's
// program. Returns 0, or -1 with *cause.
int pane_pipe_open(window_pane *wp, const std::string &command, bool to_command, bool from_command,
    std::string *cause);
// Closes the pipe (the command sees the end of its input).
void pane_pipe_close(window_pane *wp);
// Hands the output the pipe has not had yet to the command.
void pane_pipe_feed(window_pane *wp);
