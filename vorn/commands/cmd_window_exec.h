// Run operations of the commands that create windows.
#pragma once

#include <string>

#include "commands/cmd.h"
#include "model/environ.h"

struct args;
struct client;
struct session;
struct spawn_request;
struct window_pane;
struct winlink;

// Fills the new pane's command (the positional arguments), extra
// environment (-e entries) and directory (-c, expanded for the given
// objects, kept in *cwd) into sc. Returns the environment sc points to,
// for the caller to hold until the spawn is done (null without -e).
env_table_ptr spawn_request_from_args(spawn_request *sc, const args *a, queue_item *item, client *c,
    session *s, winlink *wl, window_pane *wp, std::string *cwd);

exec_result cmd_new_window_exec(parsed_command *cmd, queue_item *item);
