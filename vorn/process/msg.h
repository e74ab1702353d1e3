// Wire records shared by client and server: the message header, the message
// types with their fixed numbers, and the client flag bits. Both ends are
// this program on one machine, so integers are native order and width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/client_flags.h"

// Protocol version carried in every header's peerid.
inline constexpr uint32_t wire_protocol_version = 8;
// Largest message including its header, and so the largest payload.
inline constexpr size_t msg_max_size = 16384;
inline constexpr size_t msg_header_size = 16;
inline constexpr size_t msg_max_payload = msg_max_size - msg_header_size;

// A descriptor belongs to this message.
inline constexpr uint16_t msg_flag_has_fd = 0x1;

struct msg_header {
	uint32_t type;
	uint16_t len; // whole message, 16..16384
	uint16_t flags; // msg_flag_has_fd
	uint32_t peerid; // sender's protocol version
	uint32_t pid; // 0xFFFFFFFF as sent; ignored on receipt
};
static_assert(sizeof(msg_header) == msg_header_size);

enum msg_type : uint32_t {
	MSG_VERSION = 12,

	MSG_IDENTIFY_FLAGS = 100,
	MSG_IDENTIFY_TERM = 101,
	MSG_IDENTIFY_TTYNAME = 102,
	MSG_IDENTIFY_OLDCWD = 103, // unused; ignored
	MSG_IDENTIFY_STDIN = 104,
	MSG_IDENTIFY_ENVIRON = 105,
	MSG_IDENTIFY_END = 106,
	MSG_IDENTIFY_CLIENTPID = 107,
	MSG_IDENTIFY_CWD = 108,
	MSG_IDENTIFY_FEATURES = 109,
	MSG_IDENTIFY_STDOUT = 110,
	MSG_IDENTIFY_LONGFLAGS = 111,
	MSG_IDENTIFY_TERMINFO = 112,

	MSG_COMMAND = 200,
	MSG_DETACH = 201,
	MSG_DETACH_HANGUP = 202,
	MSG_EXIT = 203,
	MSG_EXITED = 204,
	MSG_EXITING = 205,
	MSG_LOCK = 206,
	MSG_READY = 207,
	MSG_RESIZE = 208,
	MSG_SHELL = 209,
	MSG_SHUTDOWN = 210,
	MSG_OLDSTDERR = 211, // 211..213: an older protocol; never sent
	MSG_OLDSTDIN = 212,
	MSG_OLDSTDOUT = 213,
	MSG_SUSPEND = 214,
	MSG_LOCK_DONE = 215,
	MSG_WAKEUP = 216,
	MSG_EXEC = 217,
	MSG_FLAGS = 218,
	// The server is being replaced: connect again and attach to the
	// session named (a string) without asking the user.
	MSG_RECONNECT = 219,

	MSG_READ_OPEN = 300,
	MSG_READ_DATA = 301,
	MSG_READ_DONE = 302,
	MSG_WRITE_OPEN = 303,
	MSG_WRITE = 304,
	MSG_WRITE_READY = 305,
	MSG_WRITE_CLOSE = 306,
};
