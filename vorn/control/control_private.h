// The control-mode records shared by the control files. A client's state is
// owned by its record; blocks are owned by the state's block queue, and a
// pane's list of blocks points into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "control/control.h"

struct bufferevent;

// Pane output still to write (size > 0), or a stored line (size 0).
struct output_block {
	uint32_t pane = 0; // pane id of an output block
	size_t size = 0; // bytes of pane output still to write; 0: a line
	std::string line; // a stored line, without its newline
	uint64_t t = 0; // monotonic milliseconds when queued
};
using block_list = std::list<output_block>;

struct control_pane_state {
	uint32_t pane = 0;
	size_t offset = 0; // pane output written to the client (read-buffer offset)
	size_t queued = 0; // pane output queued in blocks
	int flags = 0; // control_pane_flag_*
	bool pending = false;
	std::deque<block_list::iterator> pane_blocks;
};

struct subscription {
	std::string name;
	std::string format;
	control_sub_type type = CONTROL_SUB_SESSION;
	uint32_t id = 0;
	bool sent = false; // the session value was sent once
	std::string last; // the last session value
	std::map<std::pair<uint32_t, int>, std::string> values; // (target, index) -> last
};

struct bufferevent_release_fn {
	void operator()(bufferevent *bev) const;
};
using bufferevent_owner = std::unique_ptr<bufferevent, bufferevent_release_fn>;

struct control_client_state {
	std::map<uint32_t, control_pane_state> panes; // by pane id
	std::deque<uint32_t> pending_panes; // pane ids, in order
	block_list block_queue;
	bufferevent_owner input_io;
	bufferevent_owner output_io; // null with -CC: input_io writes too
	std::map<std::string, subscription> subscriptions;
	event_ptr subscription_timer;
	bool discarding = false; // the client is leaving: output is thrown away
	size_t line_bytes = 0; // stored lines in block_queue, with their newlines
};

control_client_state *control_state(const client *c);
void control_subs_check(client *c);
