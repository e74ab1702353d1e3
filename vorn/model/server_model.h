// The server's object model in one record: the indexes of sessions,
// session groups, windows, panes and clients, the id counters and the
// per-pass lists, reached through model(). Single-threaded (the server
// loop); tests reset it between cases.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct client;
struct session;
struct session_group;
struct window;
struct window_pane;

struct server_model {
	server_model();
	~server_model();
	server_model(const server_model &) = delete;
	server_model &operator=(const server_model &) = delete;

	// Live sessions by name.
	std::map<std::string, std::unique_ptr<session>, std::less<>> sessions;
	// Groups by name; a group goes with its last session.
	std::map<std::string, std::unique_ptr<session_group>, std::less<>> group_registry;
	uint32_t next_session_id = 0;
	// Sessions out of the index, kept until their last reference goes and
	// freed on the pass after it (session_free_pending).
	std::vector<std::unique_ptr<session>> sessions_destroyed;

	// Every window by id, owned here while its reference count is above
	// zero (winlinks and temporary holders).
	std::map<uint32_t, std::unique_ptr<window>> windows;
	// Every pane by id (its window owns it).
	std::map<uint32_t, window_pane *> pane_registry;
	uint32_t window_id_counter = 0;
	uint32_t pane_id_counter = 0;
	uint32_t next_activation_stamp = 0;
	// Panes given input since the last flush, by id.
	std::vector<uint32_t> panes_with_input;

	// Connected clients in connection order.
	std::vector<std::unique_ptr<client>> clients;
	// Clients lost but still referenced (queued commands, formats, modes),
	// freed once their references drop to 0 (client_free_released).
	std::vector<std::unique_ptr<client>> clients_released;

	// The access list: user id to read-only flag.
	std::map<uid_t, bool> access_list;
};

// The one object model of this process.
server_model &model();

// The id no session, window or pane has: a record not (yet) listed under one.
constexpr uint32_t MODEL_ID_NONE = UINT32_MAX;

// The next id of a counter that no record has (in_use), never
// MODEL_ID_NONE; the counter moves past it. After 2^32 ids the counter
// wraps and skips the ids still in use.
uint32_t model_take_id(uint32_t *counter, bool (*in_use)(uint32_t id));
