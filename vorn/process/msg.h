// Wire records shared by client and server: the message header, the message
// types with their fixed numbers, and the client flag bits. Both ends are
// this program on one machine, so integers are native order and width.
#pragma once

#include <cstddef>
#include <cstdint>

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
	uint16_t len;    // whole message, 16..16384
	uint16_t flags;  // msg_flag_has_fd
	uint32_t peerid; // sender's protocol version
	uint32_t pid;    // 0xFFFFFFFF as sent; ignored on receipt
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

	MSG_READ_OPEN = 300,
	MSG_READ_DATA = 301,
	MSG_READ_DONE = 302,
	MSG_WRITE_OPEN = 303,
	MSG_WRITE = 304,
	MSG_WRITE_READY = 305,
	MSG_WRITE_CLOSE = 306,
};

// Client flag word (one word in the client process and in the server's
// record of the client).
inline constexpr uint64_t client_flag_has_terminal = 0x1;
inline constexpr uint64_t client_flag_login_shell = 0x2;
inline constexpr uint64_t client_flag_exit_pending = 0x4;
inline constexpr uint64_t client_flag_redraw_window = 0x8;
inline constexpr uint64_t client_flag_redraw_status = 0x10;
inline constexpr uint64_t client_flag_repeating = 0x20;
inline constexpr uint64_t client_flag_suspended = 0x40;
inline constexpr uint64_t client_flag_attached = 0x80;
inline constexpr uint64_t client_flag_exit_sent = 0x100;
inline constexpr uint64_t client_flag_dead = 0x200;
inline constexpr uint64_t client_flag_redraw_borders = 0x400;
inline constexpr uint64_t client_flag_read_only = 0x800;
inline constexpr uint64_t client_flag_never_start_server = 0x1000;
inline constexpr uint64_t client_flag_control = 0x2000;
inline constexpr uint64_t client_flag_control_raw = 0x4000;
inline constexpr uint64_t client_flag_focused = 0x8000;
inline constexpr uint64_t client_flag_utf8 = 0x10000;
inline constexpr uint64_t client_flag_ignore_size = 0x20000;
inline constexpr uint64_t client_flag_identified = 0x40000;
inline constexpr uint64_t client_flag_status_force = 0x80000;
inline constexpr uint64_t client_flag_wait_second_click = 0x100000;
inline constexpr uint64_t client_flag_wait_third_click = 0x200000;
inline constexpr uint64_t client_flag_size_set = 0x400000;
inline constexpr uint64_t client_flag_status_hidden = 0x800000;
inline constexpr uint64_t client_flag_redraw_status_always = 0x1000000;
inline constexpr uint64_t client_flag_redraw_overlay = 0x2000000;
inline constexpr uint64_t client_flag_no_output = 0x4000000;
inline constexpr uint64_t client_flag_default_socket = 0x8000000;
inline constexpr uint64_t client_flag_may_start_server = 0x10000000;
inline constexpr uint64_t client_flag_redraw_panes = 0x20000000;
inline constexpr uint64_t client_flag_no_fork = 0x40000000;
inline constexpr uint64_t client_flag_active_pane = 0x80000000ULL;
inline constexpr uint64_t client_flag_pause_after = 0x100000000ULL;
inline constexpr uint64_t client_flag_wait_exit = 0x200000000ULL;
inline constexpr uint64_t client_flag_window_size_set = 0x400000000ULL;
inline constexpr uint64_t client_flag_clipboard_buffer = 0x800000000ULL;

inline constexpr uint64_t client_flags_redraw_all = client_flag_redraw_window |
	client_flag_redraw_status | client_flag_redraw_borders | client_flag_redraw_status_always |
	client_flag_redraw_overlay | client_flag_redraw_panes;
static_assert(client_flags_redraw_all == 0x23000418);
// Clients with any of these take no input and count as not attached.
inline constexpr uint64_t client_flags_unattached =
	client_flag_exit_pending | client_flag_suspended | client_flag_dead;
static_assert(client_flags_unattached == 0x244);
