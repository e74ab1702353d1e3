// Handing the server over to another binary. The binary is first tried on
// the state in a child while the loop goes on serving. The hand-over runs
// it in the server's own process (the panes' programs stay its children),
// but a small holder process started from the old binary keeps duplicates
// of the pane terminals, the listening socket, the state and the asking
// client's connection until the successor says it has taken over: if the
// successor dies first, the holder runs the old server on them, so no
// program is hung up. The asking command waits for the outcome.
#pragma once

#include <string>

struct queue_item;
struct server_handover;

// server-upgrade: starts trying binary (null or empty: the server's own)
// on the state; item waits and is resumed (with an error when the binary
// cannot be run, refuses or the hand-over fails). False with *cause when
// the trial cannot start.
bool upgrade_handover_request(queue_item *item, const char *binary, std::string *cause);
// At the end of each pass: the hand-over when one is due. Returns only when
// it could not be done (the server goes on).
void upgrade_handover_run_pending();
// A server that has taken the state (its own or given back) tells the
// holder and the client that asked, just before its loop runs.
void upgrade_handover_confirm(server_handover *h);
// The successor cannot take the state: runs the previous program on it in
// this process, or, when that cannot be done and a holder waits, ends so
// that the holder runs it.
[[noreturn]] void upgrade_handover_give_back(const server_handover *h, const std::string &cause);
// From vorn_main: when a server started this process to try or take its
// state, or to hold its descriptors, does so and never returns; otherwise
// returns at once.
void upgrade_handover_entry();
