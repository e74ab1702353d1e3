// Run operations of the commands that create windows.
#pragma once

#include <string>

#include "commands/cmd.h"

struct args;
struct client;
struct env_table;
struct session;
struct spawn_request;
struct window_pane;
struct winlink;

// Fills the new pane's command (the positional arguments), extra
// environment (-e entries) and directory (-c, expanded for the given
// objects, kept in *cwd) into sc. Returns the environment for the caller
// to release after spawning, or null.
env_table *spawn_request_from_args(spawn_request *sc, const args *a, queue_item *item, client *c,
    session *s, winlink *wl, window_pane *wp, std::string *cwd);

exec_result cmd_new_window_exec(parsed_command *cmd, queue_item *item);
