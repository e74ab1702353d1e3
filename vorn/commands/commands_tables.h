// The operation tables the commands layer installs into the layers below
// (after the terminal layer's): command lists of option values, the modes'
// argument parsing, line drawing and customize operations, the prompt's
// command names and target kinds, and the format layer's queue operations.
// What the commands need from the server process (cmd_host.h) is the
// server's to install (process_tables_install).
#pragma once

void commands_tables_install();
