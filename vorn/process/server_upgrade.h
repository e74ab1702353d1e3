// Upgrading the server in place: the whole server's state as a stream
// and what a successor does with it. The running server writes its state
// into a memfd and hands it over (process/upgrade_handover.cpp: the trial,
// the holder, the exec in place); the new program reads it and goes on as
// the server: the panes' programs stay its children, keep their terminals
// and sizes and are told nothing. Windows keep their sizes until the
// clients that were asked to reconnect are back (or a few seconds have
// passed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct client;
struct server_handover;

// The state stream's format version; a server refuses any other.
inline constexpr uint32_t server_state_version = 1;
// The state format version this build reads, when set in its environment
// (tests of hand-overs between builds of different formats).
inline constexpr char server_state_version_variable[] = "VORN_STATE_VERSION";

// Remembers the binary this process runs (resolved now, as it may be
// replaced on disk later): the default of server-upgrade.
void server_upgrade_note_program();
const std::string &server_upgrade_program();
// In a server that took over, each pass: notes the clients that came back
// and gives windows their sizes again once all are back.
void server_upgrade_check_clients();
// Attached clients that understand the request to reconnect.
bool server_upgrade_client_reconnects(const client *c);

// server_take_over's steps: the state read into the empty model (false
// with *cause), the flags the first server was started with, and the panes
// read again.
bool server_upgrade_take_state(const server_handover *h, std::string *cause);
uint64_t server_upgrade_start_flags();
void server_upgrade_start_panes();

// The whole server's state as a stream, and read back into an empty model
// (for tests as well).
std::string server_state_write();
bool server_state_read(std::string_view data, uint32_t version, std::string *cause);
// The state in the memfd fd read into the empty model, in the version this
// build reads.
bool server_upgrade_read_state(int fd, std::string *cause);
