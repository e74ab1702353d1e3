// The server's message log: commands run, keys pressed and messages shown
// to clients, numbered from the server's start; the oldest are dropped
// beyond "message-limit". Each entry is also written to the debug log.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>

struct server_message {
	std::string text;
	uint32_t number = 0;
	struct timespec when {};
};
extern std::deque<server_message> server_messages;
extern uint32_t next_message_number;
void record_server_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
