// Stand-in for the command language until the command table, parser and
// queue are wired in: it splits words into commands at ";", knows which
// commands ask for a server start, and runs the two commands that need no
// session (start-server, kill-server). Every other command is refused with
// an error, never reported as done. The command queue replaces this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether any command of the line carries the start-server flag.
bool standin_words_start_server(int argc, char **argv);
// Runs a command line in the server: 0 done, -1 error with *error.
int standin_run_command(const std::vector<std::string> &words, std::string *error);

// The packed form of a command line: the words one after another, each
// with its NUL. Returns false when it would exceed limit bytes.
bool words_pack(int argc, char **argv, size_t limit, std::vector<uint8_t> *out);
// Unpacks argc words from data; false when a word is not terminated.
bool words_unpack(int argc, const uint8_t *data, size_t len, std::vector<std::string> *words);
