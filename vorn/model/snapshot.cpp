// The session snapshot as bytes and as a file: its fields in the state
// stream, the checks of the reader and the atomic write.
#include "model/snapshot.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/state_codec.h"
#include "base/str_printf.h"
#include "base/unique_fd.h"
#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/utf8_string.h"

// Not a version of the stream the server hands to its successor: the two
// can never be taken for each other.
constexpr uint32_t SNAPSHOT_VERSION = 0x534e0001;

// Bounds on what one snapshot may hold.
constexpr size_t SNAPSHOT_MAX_TEXT = 64u << 10; // names, directories, layouts, words
// Most argv words one pane may hold; pane_read refuses a word past this count rather than dropping
// it.
constexpr size_t SNAPSHOT_MAX_WORDS = 4096;

// Windows and panes read so far, against their limits.
struct snapshot_counts {
	// Counted across the whole snapshot, not per session or window, and raised before each record
	// is opened, so one more window anywhere past the limit fails the read.
	size_t windows = 0;
	size_t panes = 0;
};

// The enumerator values are what the stream stores, so each is part of the file format; the
// readers' switches have no default, so a tag they do not know is skipped.
enum snapshot_tag : uint32_t {
	SNAP_SESSION = 1,
};

// Each record kind numbers its own fields from 1, so the same number means different fields at
// different depths.
enum snap_session_tag : uint32_t {
	SNAP_SESSION_NAME = 1,
	SNAP_SESSION_CWD,
	SNAP_SESSION_CURRENT,
	SNAP_SESSION_WINDOW,
};

enum snap_window_tag : uint32_t {
	SNAP_WINDOW_INDEX = 1,
	SNAP_WINDOW_NAME,
	SNAP_WINDOW_AUTOMATIC,
	SNAP_WINDOW_LAYOUT,
	SNAP_WINDOW_ACTIVE,
	SNAP_WINDOW_ZOOMED,
	SNAP_WINDOW_PANE,
};

// ARGV and LINE repeat, one field per word and one nested record per line, in order.
enum snap_pane_tag : uint32_t {
	SNAP_PANE_CWD = 1,
	SNAP_PANE_ARGV, // one field a word
	SNAP_PANE_LINE,
	SNAP_PANE_ID,
};

enum snap_line_tag : uint32_t {
	SNAP_LINE_WRAPPED = 1,
	SNAP_LINE_RUN,
};

enum snap_run_tag : uint32_t {
	SNAP_RUN_ATTR = 1,
	SNAP_RUN_FLAGS,
	SNAP_RUN_FG,
	SNAP_RUN_BG,
	SNAP_RUN_US,
	SNAP_RUN_TEXT,
};

static void
run_write(state_writer *w, const snapshot_run &run)
{
	// Fields equal to a fresh snapshot_run's values (attr 0, flags 0, fg and bg 8, us 0) are left
	// out, and the reader gets the same values back from its defaults. The text is always written,
	// since the reader refuses an empty run.
	state_write_open(w, SNAP_LINE_RUN);
	if (run.attr != 0)
		state_write_int(w, SNAP_RUN_ATTR, run.attr);
	if (run.flags != 0)
		state_write_int(w, SNAP_RUN_FLAGS, run.flags);
	if (run.fg != 8)
		state_write_int(w, SNAP_RUN_FG, run.fg);
	if (run.bg != 8)
		state_write_int(w, SNAP_RUN_BG, run.bg);
	if (run.us != 0)
		state_write_int(w, SNAP_RUN_US, run.us);
	state_write_bytes(w, SNAP_RUN_TEXT, run.text);
	state_write_close(w);
}

static void
pane_write(state_writer *w, const snapshot_pane &pane)
{
	// Only a real id is written: the reader refuses an explicit UINT32_MAX, so leaving the field
	// out is the one way to say the pane has none.
	state_write_open(w, SNAP_WINDOW_PANE);
	if (pane.id != UINT32_MAX)
		state_write_int(w, SNAP_PANE_ID, pane.id);
	state_write_bytes(w, SNAP_PANE_CWD, pane.cwd);
	for (const auto &word : pane.argv)
		state_write_bytes(w, SNAP_PANE_ARGV, word);
	for (const auto &line : pane.lines) {
		state_write_open(w, SNAP_PANE_LINE);
		if (line.wrapped)
			state_write_int(w, SNAP_LINE_WRAPPED, 1);
		for (const auto &run : line.runs)
			run_write(w, run);
		state_write_close(w);
	}
	state_write_close(w);
}

std::string
snapshot_encode(const snapshot &snap)
{
	state_writer w;
	// Sessions, windows and panes go out in vector order; pane order matters because active is a
	// position among the panes.
	state_writer_start(&w, SNAPSHOT_VERSION);
	for (const auto &s : snap.sessions) {
		state_write_open(&w, SNAP_SESSION);
		state_write_bytes(&w, SNAP_SESSION_NAME, s.name);
		state_write_bytes(&w, SNAP_SESSION_CWD, s.cwd);
		state_write_int(&w, SNAP_SESSION_CURRENT, s.current);
		for (const auto &win : s.windows) {
			state_write_open(&w, SNAP_SESSION_WINDOW);
			state_write_int(&w, SNAP_WINDOW_INDEX, win.index);
			state_write_bytes(&w, SNAP_WINDOW_NAME, win.name);
			state_write_int(&w, SNAP_WINDOW_AUTOMATIC, win.automatic_name);
			state_write_bytes(&w, SNAP_WINDOW_LAYOUT, win.layout);
			state_write_int(&w, SNAP_WINDOW_ACTIVE, win.active);
			state_write_int(&w, SNAP_WINDOW_ZOOMED, win.zoomed);
			for (const auto &pane : win.panes)
				pane_write(&w, pane);
			state_write_close(&w);
		}
		state_write_close(&w);
	}
	return state_writer_finish(&w);
}

// Text of a field, bounded.
static bool
get_text(state_reader *r, const state_field &f, std::string *value)
{
	// Only byte fields are measured here; any other kind goes straight to state_get_bytes.
	if (f.kind == STATE_BYTES && f.payload.size() > SNAPSHOT_MAX_TEXT)
		return state_reader_fail(r, string_printf("field %u is too long", f.tag));
	return state_get_bytes(r, f, value);
}

// A colour as cells hold them: none, basic, default, terminal, bright,
// 256-colour or RGB.
static bool
colour_valid(int c)
{
	// The 256 and RGB flags are tested first, with the flag bit masked off before the range check:
	// COLOUR_FLAG_256 with 196 passes, with 300 fails.
	if (c & COLOUR_FLAG_256)
		return (c & ~COLOUR_FLAG_256) <= 255;
	if (c & COLOUR_FLAG_RGB)
		return (c & ~COLOUR_FLAG_RGB) <= 0xffffff;
	// Plain values must be 0 to 9, 90 to 97 or 100 to 107; 10 or -1 is refused.
	return (c >= 0 && c <= 9) || (c >= 90 && c <= 97) || (c >= 100 && c <= 107);
}

// Text drawn into cells: valid UTF-8 without control characters (C0, DEL
// or C1), which would reach the clients' terminals.
static bool
cell_text_valid(std::string_view text)
{
	if (!utf8_string_valid(text))
		return false;
	for (size_t i = 0; i < text.size(); i++) {
		unsigned char ch = (unsigned char)text[i];
		// Bytes 0x00 to 0x1f and 0x7f are C0 and DEL; bytes of 0x80 and above belong to multibyte
		// sequences already checked above.
		if (ch < 0x20 || ch == 0x7f)
			return false;
		// C1 controls U+0080 to U+009F encode as 0xc2 followed by 0x80 to 0x9f, so "\xc2\x85" is
		// refused while "\xc2\xa0" passes.
		if (ch == 0xc2 && i + 1 < text.size() && (unsigned char)text[i + 1] < 0xa0)
			return false;
	}
	return true;
}

static bool
run_read(state_reader *r, const state_field &f, snapshot_run *run)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	state_field g;
	int32_t value;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case SNAP_RUN_ATTR:
			// The value must be below 2 * GRID_ATTR_OVERLINE, so no bit above GRID_ATTR_OVERLINE
			// may be set; negatives are refused too.
			if (state_get_i32(&n, g, &value) &&
			    (value < 0 || value >= 2 * GRID_ATTR_OVERLINE))
				return state_reader_fail(r, "bad cell attributes");
			run->attr = (uint16_t)value;
			break;
		// Only no flags or GRID_FLAG_NOPALETTE alone are accepted.
		case SNAP_RUN_FLAGS:
			if (state_get_i32(&n, g, &value) && value != 0 &&
			    value != GRID_FLAG_NOPALETTE)
				return state_reader_fail(r, "bad cell flags");
			run->flags = (uint8_t)value;
			break;
		// Colours are read unchecked and checked together after the loop, so a missing colour
		// field keeps its default and still passes.
		case SNAP_RUN_FG:
			state_get_i32(&n, g, &run->fg);
			break;
		case SNAP_RUN_BG:
			state_get_i32(&n, g, &run->bg);
			break;
		case SNAP_RUN_US:
			state_get_i32(&n, g, &run->us);
			break;
		case SNAP_RUN_TEXT:
			get_text(&n, g, &run->text);
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	if (!colour_valid(run->fg) || !colour_valid(run->bg) || !colour_valid(run->us))
		return state_reader_fail(r, "bad cell colour");
	// A run holds at least one cell.
	if (run->text.empty())
		return state_reader_fail(r, "empty cell run");
	// Tested after the empty check so an empty run gets its own message.
	if (!cell_text_valid(run->text))
		return state_reader_fail(r, "bad cell text");
	return true;
}

// The fields of one line record (n reads its payload).
static bool
line_read(state_reader *n, snapshot_line *line)
{
	state_field g;
	while (state_read_next(n, &g)) {
		switch (g.tag) {
		case SNAP_LINE_WRAPPED:
			state_get_bool(n, g, &line->wrapped);
			break;
		case SNAP_LINE_RUN:
			// The limit is tested before the new run is added, so a line holds at most
			// SNAPSHOT_MAX_RUNS runs.
			if (line->runs.size() == SNAPSHOT_MAX_RUNS) {
				return state_reader_fail(n,
				    string_printf(
				        "more than %u runs in a line", SNAPSHOT_MAX_RUNS));
			}
			line->runs.emplace_back();
			// Its result is not used here: a failure marks n, which state_reader_ok reports after
			// the loop.
			run_read(n, g, &line->runs.back());
			break;
		}
	}
	return state_reader_ok(n);
}

static bool
pane_read(state_reader *r, const state_field &f, snapshot_pane *pane, snapshot_counts *counts)
{
	// Counted before the record is opened, so a pane that later fails still counts toward the
	// limit.
	if (++counts->panes > SNAPSHOT_MAX_PANES)
		return state_reader_fail(
		    r, string_printf("more than %u panes", SNAPSHOT_MAX_PANES));
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case SNAP_PANE_ID:
			// UINT32_MAX is the in-memory "no id", so a file that states it is refused rather than
			// read as none.
			if (state_get_u32(&n, g, &pane->id) && pane->id == UINT32_MAX)
				return state_reader_fail(r, "bad pane id");
			break;
		case SNAP_PANE_CWD:
			get_text(&n, g, &pane->cwd);
			break;
		case SNAP_PANE_ARGV:
			if (pane->argv.size() == SNAPSHOT_MAX_WORDS)
				return state_reader_fail(r, "too many command words");
			pane->argv.emplace_back();
			get_text(&n, g, &pane->argv.back());
			break;
		// Lines are not parsed now: only the record's bytes, a view into the file's data, are
		// kept, so the outline read stays short and the data must outlive the pane.
		case SNAP_PANE_LINE: {
			// Kept as it is, read by snapshot_decode_lines.
			state_reader m;
			if (pane->line_records.size() == SNAPSHOT_MAX_LINES)
				return state_reader_fail(r, "too many history lines");
			if (state_get_record(&n, g, &m))
				pane->line_records.push_back(m.data);
			break;
		}
		}
	}
	return state_reader_ok(&n);
}

// Whether a layout text's size is one a window can have (an empty layout
// is none).
static bool
layout_size_valid(const std::string &layout)
{
	unsigned csum, sx, sy;
	if (layout.empty())
		return true;
	// The layout must start with a four-hex-digit checksum and WIDTHxHEIGHT: "a1b2,80x24,..."
	// gives sx 80 and sy 24 and passes, while a width of 0 or 20000 fails. The checksum itself is
	// not verified.
	return sscanf(layout.c_str(), "%4x,%ux%u,", &csum, &sx, &sy) == 3 && sx >= 1 && sy >= 1 &&
	    sx <= SNAPSHOT_MAX_SIZE && sy <= SNAPSHOT_MAX_SIZE;
}

static bool
window_read(state_reader *r, const state_field &f, snapshot_window *win, snapshot_counts *counts)
{
	if (++counts->windows > SNAPSHOT_MAX_WINDOWS)
		return state_reader_fail(
		    r, string_printf("more than %u windows", SNAPSHOT_MAX_WINDOWS));
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	state_field g;
	// The index has no default: a window without the field is refused, not placed at 0.
	bool have_index = false;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case SNAP_WINDOW_INDEX:
			have_index = state_get_i32(&n, g, &win->index);
			break;
		case SNAP_WINDOW_NAME:
			get_text(&n, g, &win->name);
			break;
		case SNAP_WINDOW_AUTOMATIC:
			state_get_bool(&n, g, &win->automatic_name);
			break;
		case SNAP_WINDOW_LAYOUT:
			get_text(&n, g, &win->layout);
			break;
		case SNAP_WINDOW_ACTIVE:
			state_get_u32(&n, g, &win->active);
			break;
		case SNAP_WINDOW_ZOOMED:
			state_get_bool(&n, g, &win->zoomed);
			break;
		case SNAP_WINDOW_PANE:
			win->panes.emplace_back();
			pane_read(&n, g, &win->panes.back(), counts);
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	if (!have_index || win->index < 0 || win->index == INT_MAX)
		return state_reader_fail(r, "window without a valid index");
	// active is a position among the panes: with three panes it must be 0, 1 or 2.
	if (win->panes.empty() || win->active >= win->panes.size())
		return state_reader_fail(r, string_printf("window %d: bad panes", win->index));
	// Only the layout's size is checked; its leaves are not compared with the panes here.
	if (!layout_size_valid(win->layout)) {
		return state_reader_fail(r,
		    string_printf("window %d: layout not within %ux%u", win->index,
		        SNAPSHOT_MAX_SIZE, SNAPSHOT_MAX_SIZE));
	}
	return true;
}

static bool
session_read(state_reader *r, const state_field &f, snapshot_session *s, snapshot_counts *counts)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case SNAP_SESSION_NAME:
			get_text(&n, g, &s->name);
			break;
		case SNAP_SESSION_CWD:
			get_text(&n, g, &s->cwd);
			break;
		case SNAP_SESSION_CURRENT:
			state_get_i32(&n, g, &s->current);
			break;
		case SNAP_SESSION_WINDOW:
			s->windows.emplace_back();
			window_read(&n, g, &s->windows.back(), counts);
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	if (s->name.empty())
		return state_reader_fail(r, "session without a name");
	if (s->windows.empty())
		return state_reader_fail(
		    r, string_printf("session %s: no windows", s->name.c_str()));
	// Duplicate indexes are refused within one session: two windows at 3 in one session fail, the
	// same index in two sessions does not.
	std::set<int> seen;
	for (const auto &win : s->windows) {
		if (!seen.insert(win.index).second) {
			return state_reader_fail(r,
			    string_printf(
			        "session %s: window %d twice", s->name.c_str(), win.index));
		}
	}
	return true;
}

bool
snapshot_decode_outline(std::string_view data, snapshot *snap, std::string *error)
{
	*snap = snapshot{};
	uint32_t version;
	// The version is read before the reader starts so a stream of another format gets its own
	// message naming both versions.
	if (!state_stream_version(data, &version)) {
		*error = "not a session snapshot";
		return false;
	}
	if (version != SNAPSHOT_VERSION) {
		*error = string_printf("session snapshot format %#x, this server reads %#x",
		    version, SNAPSHOT_VERSION);
		return false;
	}
	state_reader r;
	if (!state_reader_start(&r, data, SNAPSHOT_VERSION, error))
		return false;
	snapshot_counts counts;
	state_field f;
	while (state_read_next(&r, &f)) {
		// Top-level fields other than sessions are skipped.
		if (f.tag != SNAP_SESSION)
			continue;
		// Tested before the push, so at most SNAPSHOT_MAX_SESSIONS are kept; the loop stops at
		// once.
		if (snap->sessions.size() == SNAPSHOT_MAX_SESSIONS) {
			state_reader_fail(
			    &r, string_printf("more than %u sessions", SNAPSHOT_MAX_SESSIONS));
			break;
		}
		snap->sessions.emplace_back();
		session_read(&r, f, &snap->sessions.back(), &counts);
	}
	// On any failure the partial snapshot is dropped, so a caller never gets half of one.
	if (!state_reader_ok(&r)) {
		*snap = snapshot{};
		return false;
	}
	return true;
}

bool
snapshot_decode_lines(snapshot_pane *pane, size_t count, std::string *error)
{
	// Lines and line_records advance together, so the next record is the one at lines.size(). With
	// 250 records and count 100, three calls read records 0–99, 100–199, then 200–249.
	size_t end = std::min(pane->line_records.size(), pane->lines.size() + count);
	while (pane->lines.size() < end) {
		// Each record gets its own reader over its bytes from offset 0, reporting into error.
		state_reader n{ pane->line_records[pane->lines.size()], 0, error };
		pane->lines.emplace_back();
		if (!line_read(&n, &pane->lines.back()))
			return false;
	}
	// Dropping the records once all are read is how lines_pending and the step tell a finished
	// pane.
	if (pane->lines.size() == pane->line_records.size())
		pane->line_records = {};
	return true;
}

// Every pane's lines still to read.
static bool
lines_pending(const snapshot &snap)
{
	for (const auto &s : snap.sessions) {
		for (const auto &w : s.windows) {
			for (const auto &p : w.panes) {
				if (!p.line_records.empty())
					return true;
			}
		}
	}
	return false;
}

bool
snapshot_decode_step(snapshot *snap, size_t count, std::string *error, bool *done)
{
	// Each step takes only the first pane still holding records, in session, window and pane
	// order, rescanning from the start on every call.
	for (auto &s : snap->sessions) {
		for (auto &w : s.windows) {
			for (auto &p : w.panes) {
				if (p.line_records.empty())
					continue;
				if (!snapshot_decode_lines(&p, count, error)) {
					*snap = snapshot{};
					return false;
				}
				*done = !lines_pending(*snap);
				return true;
			}
		}
	}
	*done = true;
	return true;
}

bool
snapshot_decode(std::string_view data, snapshot *snap, std::string *error)
{
	if (!snapshot_decode_outline(data, snap, error))
		return false;
	for (bool done = false; !done;) {
		// With SIZE_MAX each step reads one pane's lines in full, so the loop makes one step per
		// pane with lines, or one when there are none.
		if (!snapshot_decode_step(snap, SIZE_MAX, error, &done))
			return false;
	}
	return true;
}

// The state directory's vorn folder, or empty with *error.
static std::string
state_folder(std::string *error)
{
	std::string state;
	const char *xdg = getenv("XDG_STATE_HOME");
	// XDG_STATE_HOME counts only when absolute; a relative or empty value falls back to the home
	// directory.
	if (xdg != nullptr && xdg[0] == '/')
		state = xdg;
	else {
		std::string home = home_directory();
		if (home.empty() || home[0] != '/') {
			*error = "no home directory for the state directory";
			return "";
		}
		state = home + "/.local/state";
	}
	// Ends in '/', so callers append a file name directly.
	return state + "/vorn/";
}

static std::string
socket_name(const std::string &socket, std::string *error)
{
	// Takes what follows the last '/'; with no '/' rfind gives npos and npos + 1 wraps to 0, so
	// the whole string is the name. "/run/s/default" gives "default".
	std::string name = socket.substr(socket.rfind('/') + 1);
	if (name.empty() || name == "." || name == "..") {
		*error = "no socket name for the snapshot file";
		return "";
	}
	return name;
}

std::string
snapshot_file_path(const std::string &socket, std::string *error)
{
	// Both parts are computed even when the first fails, so when both fail *error holds the second
	// message.
	std::string folder = state_folder(error), name = socket_name(socket, error);
	if (folder.empty() || name.empty())
		return "";
	// Servers whose sockets share a name in different folders keep
	// files of their own: the whole path is in the name (FNV-1a, 64 bits).
	uint64_t hash = 0xcbf29ce484222325u;
	// Every byte of the full path is hashed, so "/a/default" and "/b/default" get different
	// 16-digit suffixes.
	for (unsigned char ch : socket)
		hash = (hash ^ ch) * 0x100000001b3u;
	return folder + name + string_printf("-%016llx", (unsigned long long)hash) + ".snapshot";
}

std::string
snapshot_legacy_path(const std::string &socket, std::string *error)
{
	std::string folder = state_folder(error), name = socket_name(socket, error);
	if (folder.empty() || name.empty())
		return "";
	return folder + name + ".snapshot";
}

// Makes each missing directory of path (mode 0700).
static bool
make_directories(const std::string &path, std::string *error)
{
	// Each prefix ending before a '/', then the whole path, is made in turn: "/h/u/s" makes "/h",
	// "/h/u", "/h/u/s". Starting at 1 skips the empty prefix before the leading '/'.
	for (size_t at = 1; at <= path.size(); at++) {
		if (at != path.size() && path[at] != '/')
			continue;
		std::string part = path.substr(0, at);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
			*error = string_printf("%s: %s", part.c_str(), strerror(errno));
			return false;
		}
	}
	struct stat sb;
	// An existing entry of another type also gives EEXIST, so the final path is checked to be a
	// directory.
	if (stat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
		*error = string_printf("%s: not a directory", path.c_str());
		return false;
	}
	return true;
}

static bool
write_all(int fd, std::string_view data)
{
	while (!data.empty()) {
		ssize_t n = write(fd, data.data(), data.size());
		// Interrupted writes are retried and short writes continue where they stopped; a zero
		// return counts as failure so the loop cannot spin.
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data.remove_prefix((size_t)n);
	}
	return true;
}

bool
snapshot_file_save(const std::string &path, std::string_view data, std::string *error)
{
	// Everything before the last '/'; "/x.snapshot" gives an empty dir and fails.
	std::string dir = path.substr(0, path.rfind('/'));
	if (dir.empty() || !make_directories(dir, error))
		return false;
	// mkostemp replaces the six X's in place, giving a unique name beside the target so the rename
	// stays within one file system.
	std::string temp = path + ".XXXXXX";
	// mkostemp makes the file with mode 0600.
	unique_fd fd(mkostemp(temp.data(), O_CLOEXEC));
	if (!fd) {
		*error = string_printf("%s: %s", temp.c_str(), strerror(errno));
		return false;
	}
	// Data is synced and closed before the rename, so the name always points to the old file or a
	// complete new one. release hands the descriptor to close so unique_fd does not close it
	// again; errno names whichever step failed.
	if (!write_all(fd.get(), data) || fsync(fd.get()) != 0 || close(fd.release()) != 0 ||
	    rename(temp.c_str(), path.c_str()) != 0) {
		*error = string_printf("%s: %s", path.c_str(), strerror(errno));
		unlink(temp.c_str());
		return false;
	}
	// The rename itself is made durable too.
	unique_fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	// A failure to open or sync the directory is ignored; the file is already in place.
	if (dfd)
		fsync(dfd.get());
	return true;
}

bool
snapshot_file_set_aside(const std::string &path, const std::string &legacy, std::string *error)
{
	// Cleared first, so false with an empty error means there was nothing to move.
	error->clear();
	std::string aside = path + ".previous";
	if (rename(path.c_str(), aside.c_str()) == 0)
		return true;
	// A file under the name of older servers is taken once, by the first
	// server that finds it: a rename has one winner.
	if (errno == ENOENT && !legacy.empty() && access(aside.c_str(), F_OK) != 0 &&
	    rename(legacy.c_str(), aside.c_str()) == 0)
		return true;
	// errno comes from the last call that failed; ENOENT from either rename means there was no
	// file, which is not an error.
	if (errno != ENOENT)
		*error = string_printf("%s: %s", aside.c_str(), strerror(errno));
	return false;
}

size_t
snapshot_pane_count(const snapshot &snap)
{
	size_t n = 0;
	for (const snapshot_session &ss : snap.sessions) {
		for (const snapshot_window &sw : ss.windows)
			n += sw.panes.size();
	}
	return n;
}

bool
snapshot_file_trusted(const std::string &path, const struct stat &sb, std::string *error)
{
	if (!S_ISREG(sb.st_mode)) {
		*error = string_printf("%s: not a regular file", path.c_str());
		return false;
	}
	// Compared with the effective user, whose permissions the server runs with.
	if (sb.st_uid != geteuid()) {
		*error = string_printf("%s: owned by another user", path.c_str());
		return false;
	}
	if (sb.st_mode & (S_IWGRP | S_IWOTH)) {
		*error = string_printf("%s: writable by others", path.c_str());
		return false;
	}
	// The folder too: whoever may replace the file chooses what it holds.
	std::string dir = path.substr(0, path.rfind('/'));
	// For "/x" the prefix is empty, so the folder is the root.
	if (dir.empty())
		dir = "/";
	struct stat db;
	if (stat(dir.c_str(), &db) != 0) {
		*error = string_printf("%s: %s", dir.c_str(), strerror(errno));
		return false;
	}
	// Root may own the folder but not the file.
	if (db.st_uid != geteuid() && db.st_uid != 0) {
		*error = string_printf("%s: folder owned by another user", dir.c_str());
		return false;
	}
	if (db.st_mode & (S_IWGRP | S_IWOTH)) {
		*error = string_printf("%s: folder writable by others", dir.c_str());
		return false;
	}
	return true;
}

bool
snapshot_file_load(const std::string &path, std::string *data, std::string *error)
{
	// Without blocking: a FIFO or a device in the file's place must not
	// stop the server in open or read.
	unique_fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	struct stat sb;
	// fstat on the open descriptor checks the file that was opened, even if the name is replaced
	// afterwards.
	if (!fd || fstat(fd.get(), &sb) != 0) {
		*error = string_printf("%s: %s", path.c_str(), strerror(errno));
		return false;
	}
	if (!snapshot_file_trusted(path, sb, error))
		return false;
	// The size is checked before reading and again while reading, since the file may grow in
	// between.
	if ((uint64_t)sb.st_size > SNAPSHOT_MAX_FILE) {
		*error =
		    string_printf("%s: larger than %zu bytes", path.c_str(), SNAPSHOT_MAX_FILE);
		return false;
	}
	data->clear();
	char buf[65536];
	for (;;) {
		ssize_t n = read(fd.get(), buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			*error = string_printf("%s: %s", path.c_str(), strerror(errno));
			return false;
		}
		if (n == 0)
			return true;
		// A chunk that would take data past the limit fails the load, so data never exceeds
		// SNAPSHOT_MAX_FILE.
		if (data->size() + (size_t)n > SNAPSHOT_MAX_FILE) {
			*error = string_printf(
			    "%s: larger than %zu bytes", path.c_str(), SNAPSHOT_MAX_FILE);
			return false;
		}
		data->append(buf, (size_t)n);
	}
}
