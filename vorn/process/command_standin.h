// How the server runs a client's command line until the command queue
// exists: the words are parsed with the command language, start-server and
// kill-server are carried out here, and every other command fails with the
// same message as the table's unavailable commands. Nothing is reported as
// done that was not done. The command queue replaces this file.
#pragma once

#include <string>
#include <vector>

// Runs a command line in the server: 0 done, -1 error with *error.
int standin_run_command(const std::vector<std::string> &words, std::string *error);
