// The client flag word: one word in the client process (sent with identify
// and MSG_FLAGS) and in the server's record of the client.
#pragma once

#include <cstdint>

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
// The client process reconnects and attaches again when asked to.
inline constexpr uint64_t client_flag_reconnects = 0x1000000000ULL;

inline constexpr uint64_t client_flags_redraw_all = client_flag_redraw_window |
    client_flag_redraw_status | client_flag_redraw_borders | client_flag_redraw_status_always |
    client_flag_redraw_overlay | client_flag_redraw_panes;
static_assert(client_flags_redraw_all == 0x23000418);
// The bits a client may set in its identify flags; every other bit of the
// word is the server's own state and is never taken from a client.
inline constexpr uint64_t client_flags_from_client = client_flag_login_shell |
    client_flag_never_start_server | client_flag_control | client_flag_control_raw |
    client_flag_utf8 | client_flag_default_socket | client_flag_may_start_server |
    client_flag_no_fork | client_flag_wait_exit | client_flag_reconnects;
// Clients with any of these take no input and count as not attached.
inline constexpr uint64_t client_flags_unattached =
    client_flag_exit_pending | client_flag_suspended | client_flag_dead;
static_assert(client_flags_unattached == 0x244);
