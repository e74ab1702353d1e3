// The session snapshot: what restore-sessions needs to bring the sessions
// back in a later server (after a reboot): sessions with their names,
// windows with their indexes, names, layouts and active panes, panes with
// their working directories, the commands they were started with and
// optionally the last lines of their history with attributes. Directories
// and commands are kept as given; nothing here runs them.
//
// On disk it is a state stream of its own format version holding one
// snapshot record; the reader checks every field and refuses a file that is
// not a snapshot, is of another version, or is corrupt or truncated.
// When the session-snapshot option is on, the server keeps one file per
// socket under $XDG_STATE_HOME/vorn/ (~/.local/state/vorn/), written
// atomically a few seconds after changes and when the server exits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct screen;
struct stat;

// Cells of one look and their characters.
struct snapshot_run {
	uint16_t attr = 0;
	uint8_t flags = 0; // only GRID_FLAG_NOPALETTE
	int fg = 8, bg = 8, us = 0;
	std::string text; // UTF-8, no padding cells
};

struct snapshot_line {
	bool wrapped = false; // continues on the next line
	std::vector<snapshot_run> runs;
};

struct snapshot_pane {
	uint32_t id = UINT32_MAX; // the pane's id ("%N"), kept where it is free
	std::string cwd;
	std::vector<std::string> argv; // empty: the default command or shell
	std::vector<snapshot_line> lines; // oldest first
	// Lines of the file not yet read (snapshot_decode_outline), each
	// one's record in the file's data: read by snapshot_decode_lines
	// after lines.
	std::vector<std::string_view> line_records;
};

struct snapshot_window {
	int index = 0;
	std::string name;
	bool automatic_name = true; // named after its program, not by the user
	std::string layout; // layout text; the panes are in its leaf order
	unsigned active = 0; // position of the active pane among the panes
	bool zoomed = false;
	std::vector<snapshot_pane> panes;
};

struct snapshot_session {
	std::string name;
	std::string cwd;
	int current = -1; // index of the current window
	std::vector<snapshot_window> windows;
};

struct snapshot {
	std::vector<snapshot_session> sessions;
};

// Limits a reader accepts, beyond what a server writes (a larger file is
// refused with the limit named, not cut).
constexpr size_t SNAPSHOT_MAX_FILE = 64u << 20;
constexpr unsigned SNAPSHOT_MAX_LINES = 100000; // per pane, as the option's limit
constexpr unsigned SNAPSHOT_MAX_SESSIONS = 1000;
constexpr unsigned SNAPSHOT_MAX_WINDOWS = 1000; // in all sessions
constexpr unsigned SNAPSHOT_MAX_PANES = 1000; // in all windows
constexpr unsigned SNAPSHOT_MAX_SIZE = 10000; // a layout's width and height, as a window's
constexpr unsigned SNAPSHOT_MAX_RUNS = 10000; // per line: one a cell of the widest line

std::string snapshot_encode(const snapshot &snap);
// False with *error on anything that is not a sound snapshot.
bool snapshot_decode(std::string_view data, snapshot *snap, std::string *error);
// The same in steps, for a reader that must not stop for long: the outline
// reads everything but the panes' lines, which stay records in data (that
// must live on); each step then reads up to count lines of a pane. *done
// once every line is read; false with *error (and snap emptied) on a
// line that is not sound.
bool snapshot_decode_outline(std::string_view data, snapshot *snap, std::string *error);
bool snapshot_decode_step(snapshot *snap, size_t count, std::string *error, bool *done);
// Reads up to count more of the pane's line records into its lines.
bool snapshot_decode_lines(snapshot_pane *pane, size_t count, std::string *error);

// The file of a server whose socket is socket_path:
// <state>/vorn/<name>-<hash of the whole path>.snapshot. Empty (with
// *error) when there is no usable state directory.
std::string snapshot_file_path(const std::string &socket_path, std::string *error);
// The name older servers used, <state>/vorn/<name>.snapshot.
std::string snapshot_legacy_path(const std::string &socket_path, std::string *error);
// Writes data to path through a temporary file in the same directory
// (mode 0600, synced, then renamed); the directory is made with mode 0700.
bool snapshot_file_save(const std::string &path, std::string_view data, std::string *error);
// Whether a file (sb: its status) may be restored: a regular file of this
// user, written by nobody else, in a folder of this user (or root) that
// nobody else may write to (the checks ssh makes of its keys); false with
// *error naming what is wrong.
bool snapshot_file_trusted(const std::string &path, const struct stat &sb, std::string *error);
// Reads a whole snapshot file (at most SNAPSHOT_MAX_FILE bytes), opened
// without blocking and refused unless snapshot_file_trusted.
bool snapshot_file_load(const std::string &path, std::string *data, std::string *error);
// Moves the file an earlier server left at PATH to PATH.previous, so the
// first write of this server keeps it for restore-sessions; without one, a
// file at LEGACY (the older name) is moved there instead, once. True when
// a file was moved; false with *error empty when there was none.
bool snapshot_file_set_aside(
    const std::string &path, const std::string &legacy, std::string *error);
// The panes SNAP holds.
size_t snapshot_pane_count(const snapshot &snap);

// The model's sessions as a snapshot, with up to history_lines lines of
// each pane's history and screen.
void snapshot_collect(snapshot *snap, unsigned history_lines);
// Writes the lines into a screen at its cursor as a program's output
// would appear, leaving the cursor at the start of the line below them.
void snapshot_draw_lines(screen *s, std::span<const snapshot_line> lines);

// Whether a pane's command (words joined by spaces) matches one of the
// patterns of session-restore-commands.
bool snapshot_command_allowed(const std::vector<std::string> &argv);

// The server's snapshot timer: snapshot_changed arms it (when the option is
// on) after anything a snapshot holds may have changed; when it fires the
// file is written if its content differs from the last one written.
// snapshot_final writes the file once more (when the option is on) and
// stops further writes: the server is going.
void snapshot_changed();
void snapshot_final();
// Reads the session-snapshot option again (after any option changed).
void snapshot_option_load();
// The server's snapshot file, empty when none can be used.
std::string snapshot_server_path();
// The file restore-sessions reads without -f: the earlier server's file
// when this server set it aside, else this server's own.
std::string snapshot_restore_path();
// After an upgrade: the file on disk is this server's own (its predecessor's).
void snapshot_take_over();
