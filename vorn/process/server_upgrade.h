// Upgrading the server in place. The running server writes its whole state
// into a memfd and tries the new binary on it first: a child started from
// that binary reads the state and answers "ready" or "refused: reason" on a
// pipe. When ready, the server closes the panes' modes, asks its attached
// clients to reconnect, writes the state again and runs the new binary in
// its own process, the panes' pseudo-terminals, the listening socket and
// the memfd left open across exec. The new program reads the state and
// goes on as the server: the panes' programs stay its children, keep their
// terminals and sizes and are told nothing. Windows keep their sizes until
// the clients that were asked to reconnect are back (or a few seconds have
// passed). When the binary cannot be run or refuses, the server carries on
// as it was and the command fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct server_handover;

// The state stream's format version; a server refuses any other.
inline constexpr uint32_t server_state_version = 1;

// Remembers the binary this process runs (resolved now, as it may be
// replaced on disk later): the default of server-upgrade.
void server_upgrade_note_program();
// server-upgrade: tries binary (null or empty: the server's own) on the
// state. True when the hand-over is due at the end of this pass; false with
// *cause when the binary cannot be run or refuses the state.
bool server_upgrade_request(const char *binary, std::string *cause);
// At the end of each pass: the hand-over when one is due. Returns only when
// the binary could not be run after all (the server goes on).
void server_upgrade_run_pending();
// In a server that took over, each pass: notes the clients that came back
// and gives windows their sizes again once all are back.
void server_upgrade_check_clients();

// From vorn_main: when a server started this process to try or take its
// state, does so and never returns; otherwise returns at once.
void server_upgrade_entry();

// server_take_over's steps: the state read into the empty model (false
// with *cause), the predecessor's program run again with the same state,
// the flags the first server was started with, and the panes read again.
bool server_upgrade_take_state(const server_handover *h, std::string *cause);
[[noreturn]] void server_upgrade_give_back(const server_handover *h, const std::string &cause);
uint64_t server_upgrade_start_flags();
void server_upgrade_start_panes();

// The whole server's state as a stream, and read back into an empty model
// (for tests as well).
std::string server_state_write();
bool server_state_read(std::string_view data, uint32_t version, std::string *cause);
