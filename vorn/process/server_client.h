// The protocol half of the server's clients: creating a record for a new
// connection, identify, commands, command-line output streams and the way
// out (exit, shutdown or detach messages), and the per-pass terminal work.
// The record itself is model/client.h.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "model/client.h"
#include "process/server_client_input.h"

struct peer_message;

// The record of a new connection on sock, held by the model's list of
// clients; returns it.
client *client_create(int sock);
// The connection is gone (or the client misbehaved): drop it.
void client_lost(client *c);
// Frees released records; run once per loop pass.
void client_free_released();
// Sends the exit message to clients that are due to leave.
void client_check_exit(client *c);
// The server side of the protocol for one client.
void client_dispatch(peer_message *m, void *arg);

// Attaches the client to s (null: to no session).
void client_switch_session(client *c, session *s);
// Refuses terminals the server cannot take; 0, or -1 with *cause.
int client_open_terminal(client *c, std::string *cause);
void client_request_detach(client *c, uint32_t msgtype);
void client_request_suspend(client *c);
void client_request_exec(client *c, const char *cmd);
// Runs lock-command on the client's terminal (the client process waits for
// it); a command that cannot be found is reported as a message instead.
void client_request_lock(client *c);
void client_apply_flags(client *c, const char *text);
// The client's terminal (server_client_loop.cpp): set up at identify,
// opened at attach, resized, stopped and restarted.
void client_terminal_init(client *c);
// Installs the terminal operations the model and status layers call up
// through; once, at server start-up.
void client_terminal_install();
bool client_terminal_open(client *c, std::string *cause);
void client_terminal_size_changed(client *c);
void client_terminal_stop(client *c);
void client_terminal_start(client *c);
// Redraws, terminal modes and pane sizes after each pass of the loop.
void clients_after_pass();
// Writes what the pass queued for the clients' terminals and then for the
// panes' programs (panes_flush_input), before the loop waits.
void clients_flush_output();
// Tells a pane's program the sizes queued for it, spaced out in time.
void check_pane_resizes(window_pane *wp);
// Command-line output: lines for the client's standard output or error.
void client_print(client *c, int stream, const char *text);
// The same for text the caller gives up.
void client_print_text(client *c, int stream, std::string text);
// Bytes as they are (no newline added) to the client's standard output (1)
// or error (2); only for a client without a session or a control client.
void client_write_bytes(client *c, int stream, const void *data, size_t size);
// Whether buffered command-line output is still to be sent.
bool client_output_pending(const client *c);
