// The session snapshot: what is collected from the model reads back the
// same, its lines draw the same cells again, damaged or foreign files are
// refused with a message, and the file is written privately and atomically.
#include "model/snapshot.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/state_codec.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "model/layout.h"
#include "../model_fixture.h"

using snapshot_fixture = object_model_fixture;

// Everything a snapshot holds, one item per line.
static std::string
snapshot_dump(const snapshot &snap)
{
	// One line per session, window, pane and cell line, with every field written, so two dumps are
	// equal only when the snapshots hold the same values.
	std::string out;
	for (const auto &s : snap.sessions) {
		out += "session " + s.name + " cwd=" + s.cwd +
		    " current=" + std::to_string(s.current) + "\n";
		for (const auto &w : s.windows) {
			out += " window " + std::to_string(w.index) + " " + w.name +
			    (w.automatic_name ? " auto" : "") + (w.zoomed ? " zoomed" : "") +
			    " active=" + std::to_string(w.active) + " " + w.layout + "\n";
			for (const auto &p : w.panes) {
				out +=
				    "  pane %" + std::to_string(p.id) + " cwd=" + p.cwd + " argv=";
				for (const auto &word : p.argv)
					out += word + "|";
				out += "\n";
				for (const auto &l : p.lines) {
					// "+" marks a line that wraps onto the next one, "-" one that does not.
					out += l.wrapped ? "   +" : "   -";
					for (const auto &r : l.runs) {
						// Each run is written as [attr,flags,fg,bg,us] followed by its text.
						out += "[" + std::to_string(r.attr) + "," +
						    std::to_string(r.flags) + "," +
						    std::to_string(r.fg) + "," +
						    std::to_string(r.bg) + "," +
						    std::to_string(r.us) + "]" + r.text;
					}
					out += "\n";
				}
			}
		}
	}
	return out;
}

// The text with escape codes of lines first to last of a grid.
static std::string
grid_dump(const grid *gd, unsigned first, unsigned last)
{
	std::string out;
	// previous carries the style of the last cell from line to line, so two dumps can only match
	// when they start from the same first line.
	grid_cell previous = grid_default_cell;
	for (unsigned y = first; y < last; y++)
		out += grid_cells_text(gd, 0, y, gd->width, &previous, true, false, true) + "\n";
	return out;
}

// Output fed to a pane: plain and styled text, a wide character, a long
// line that wraps, more lines than the screen.
static void
feed(window_pane *wp, unsigned lines)
{
	// Each numbered line holds bold red text and a cell with a 256-colour foreground and an RGB
	// background.
	std::string text;
	for (unsigned i = 0; i < lines; i++)
		text += "line " + std::to_string(i) +
		    " \033[1;31mred\033[m \033[38;5;200;48;2;1;2;3mx\033[m\r\n";
	text += "wide \xe4\xb8\xad end\r\n";
	// Ten cells wider than the pane, so the line wraps.
	text += std::string(wp->sx + 10, 'w') + "\r\n";
	// A curly underline, and text left on the cursor line without a newline.
	text += "\033[4:3mcurly\033[m $ ";
	pane_parse_fed(wp, text.data(), text.size());
}

TEST_F(snapshot_fixture, round_trip_and_drawn_again)
{
	session *work = model_add_session("work", "/home/w");
	window *tiled = model_add_window(80, 24, 3, 200, 0, "editor");
	layout_single_pane(tiled, tiled->panes[0].get());
	preset_apply(tiled, preset_find("tiled"));
	// Turning automatic-rename off is what makes automatic_name false in the snapshot.
	options_put_number(tiled->oo, "automatic-rename", 0);
	window *single = model_add_window(100, 30, 1);
	// The third pane is active, read back below as active index 2.
	window_set_active_pane(tiled, tiled->panes[2].get(), false);
	for (auto &wp : tiled->panes) {
		wp->cwd = "/tmp/d " + std::to_string(wp->id);
		feed(wp.get(), 40);
	}
	tiled->panes[1]->argv = { "sleep", "1000" };
	// A whole command kept as one argv word stays one word in the snapshot.
	single->panes[0]->argv = { "top -d 1" };
	model_link(work, tiled, 3);
	model_link(work, single, 5);
	session_select_index(work, 5);
	// A session without windows, which snapshot_collect leaves out.
	model_add_session("empty");

	snapshot snap;
	// 30 is the number of lines kept for each pane, history included.
	snapshot_collect(&snap, 30);
	ASSERT_EQ(snap.sessions.size(), 1u); // a session without windows is left out
	const snapshot_session &s = snap.sessions[0];
	EXPECT_EQ(s.name, "work");
	EXPECT_EQ(s.current, 5);
	ASSERT_EQ(s.windows.size(), 2u);
	EXPECT_EQ(s.windows[0].index, 3);
	EXPECT_FALSE(s.windows[0].automatic_name);
	// The layout is kept as the layout's own text form.
	EXPECT_EQ(s.windows[0].layout, layout_to_text(tiled->layout_tree.get()));
	EXPECT_EQ(s.windows[0].active, 2u);
	EXPECT_EQ(s.windows[0].panes[1].argv, (std::vector<std::string>{ "sleep", "1000" }));
	EXPECT_EQ(s.windows[0].panes[2].cwd, "/tmp/d " + std::to_string(tiled->panes[2]->id));
	EXPECT_EQ(s.windows[0].panes[0].lines.size(), 30u);
	EXPECT_TRUE(s.windows[1].panes[0].argv.size() == 1);

	std::string data = snapshot_encode(snap);
	snapshot back;
	std::string error;
	ASSERT_TRUE(snapshot_decode(data, &back, &error)) << error;
	// Equal dumps mean decoding gave back every field encoding was given.
	EXPECT_EQ(snapshot_dump(back), snapshot_dump(snap));

	// The lines drawn into a new screen of the same width give the cells of
	// the last 30 lines of the pane, the cursor on the line below them.
	{
		window_pane *wp = tiled->panes[0].get();
		const grid *gd = wp->base.gd.get();
		// The line just below the last line written, counted from the top of history; the 30 lines
		// before it are what the pane's snapshot holds.
		unsigned end = gd->history_size + wp->base.cursor_y + 1;
		std::string want = grid_dump(gd, end - 30, end);
		screen fresh;
		// Ten rows with room for 100 lines of history, so drawing 30 lines pushes the earlier ones
		// into history.
		screen_setup(&fresh, gd->width, 10, 100);
		snapshot_draw_lines(&fresh, back.sessions[0].windows[0].panes[0].lines);
		const grid *got = fresh.gd.get();
		EXPECT_EQ(fresh.cursor_x, 0u);
		EXPECT_EQ(got->history_size + fresh.cursor_y, 30u);
		EXPECT_EQ(grid_dump(got, 0, 30), want);
		screen_release(&fresh);
	}

	// No history asked for: none kept.
	snapshot_collect(&snap, 0);
	// A history count of 0 keeps no lines at all.
	EXPECT_TRUE(snap.sessions[0].windows[0].panes[0].lines.empty());
}

TEST_F(snapshot_fixture, alternate_screen_keeps_the_normal_one)
{
	window *w = model_add_window(40, 5, 1);
	model_link(model_add_session("s"), w, 0);
	window_pane *wp = w->panes[0].get();
	// After three lines the program switches to the alternate screen and writes on it.
	std::string text = "one\r\ntwo\r\n$ vi\r\n\033[?1049hEDITOR";
	pane_parse_fed(wp, text.data(), text.size());
	snapshot snap;
	snapshot_collect(&snap, 10);
	std::string got;
	for (const auto &l : snap.sessions[0].windows[0].panes[0].lines)
		got += (l.runs.empty() ? "" : l.runs[0].text) + "|";
	// The snapshot takes the normal screen, so the alternate screen's text is not among the lines.
	EXPECT_EQ(got, "one|two|$ vi|");
}

// A snapshot of one session, one window and one pane to damage.
static snapshot
small_snapshot()
{
	snapshot snap;
	snap.sessions.emplace_back();
	snapshot_session &s = snap.sessions.back();
	s.name = "main";
	s.windows.emplace_back();
	snapshot_window &w = s.windows.back();
	w.index = 1;
	w.layout = "b25d,80x24,0,0,0";
	w.panes.emplace_back();
	w.panes.back().cwd = "/tmp";
	w.panes.back().lines.emplace_back();
	w.panes.back().lines.back().runs.push_back(snapshot_run{ 0, 0, 8, 8, 0, "hello" });
	return snap;
}

TEST(snapshot, damaged_snapshots_refused)
{
	struct damage {
		const char *what;
		void (*change)(snapshot *);
		const char *message;
	};
	// Each case changes one field of a sound snapshot; the encoder writes it as given, and the
	// decoder must refuse it with exactly this message.
	const damage cases[] = {
		{ "control character",
		    [](snapshot *s) {
		            s->sessions[0].windows[0].panes[0].lines[0].runs[0].text =
		                "a\033]52;c;eA==\007";
		    },
		    "bad cell text" },
		{ "C1 control",
		    [](snapshot *s) {
		            s->sessions[0].windows[0].panes[0].lines[0].runs[0].text = "a\xc2\x9b"
		                                                                       "2J";
		    },
		    "bad cell text" },
		{ "invalid UTF-8",
		    [](snapshot *s) {
		            s->sessions[0].windows[0].panes[0].lines[0].runs[0].text = "\xff";
		    },
		    "bad cell text" },
		{ "colour",
		    [](snapshot *s) {
		            s->sessions[0].windows[0].panes[0].lines[0].runs[0].fg = 4000;
		    },
		    "bad cell colour" },
		{ "attributes",
		    [](snapshot *s) {
		            s->sessions[0].windows[0].panes[0].lines[0].runs[0].attr = 0xffff;
		    },
		    "bad cell attributes" },
		{ "flags",
		    [](snapshot *s) {
		            s->sessions[0].windows[0].panes[0].lines[0].runs[0].flags =
		                GRID_FLAG_PADDING;
		    },
		    "bad cell flags" },
		{ "active pane", [](snapshot *s) { s->sessions[0].windows[0].active = 1; },
		    "window 1: bad panes" },
		{ "no panes", [](snapshot *s) { s->sessions[0].windows[0].panes.clear(); },
		    "window 1: bad panes" },
		{ "no windows", [](snapshot *s) { s->sessions[0].windows.clear(); },
		    "session main: no windows" },
		{ "same index",
		    [](snapshot *s) {
		            s->sessions[0].windows.push_back(s->sessions[0].windows[0]);
		    },
		    "session main: window 1 twice" },
		{ "negative index", [](snapshot *s) { s->sessions[0].windows[0].index = -2; },
		    "window without a valid index" },
		{ "no name", [](snapshot *s) { s->sessions[0].name.clear(); },
		    "session without a name" },
		// What a server never writes, however large its sessions.
		{ "empty run",
		    [](snapshot *s) {
		            s->sessions[0].windows[0].panes[0].lines[0].runs[0].text = "";
		    },
		    "empty cell run" },
		{ "runs in a line",
		    [](snapshot *s) {
		            auto &runs = s->sessions[0].windows[0].panes[0].lines[0].runs;
		            // One run more than the limit allows in a line.
		            runs.assign(SNAPSHOT_MAX_RUNS + 1, runs[0]);
		    },
		    "more than 10000 runs in a line" },
		{ "layout size",
		    [](snapshot *s) { s->sessions[0].windows[0].layout = "0000,10001x24,0,0,0"; },
		    "window 1: layout not within 10000x10000" },
		{ "windows",
		    [](snapshot *s) {
		            auto &windows = s->sessions[0].windows;
		            for (int i = 2; i <= (int)SNAPSHOT_MAX_WINDOWS + 1; i++) {
			            windows.push_back(windows[0]);
			            windows.back().index = i;
			            // The copies carry no lines, so only the number of windows is at fault.
			            windows.back().panes[0].lines.clear();
		            }
		    },
		    "more than 1000 windows" },
		{ "panes",
		    [](snapshot *s) {
		            auto &panes = s->sessions[0].windows[0].panes;
		            panes[0].lines.clear();
		            panes.assign(SNAPSHOT_MAX_PANES + 1, panes[0]);
		    },
		    "more than 1000 panes" },
		{ "sessions",
		    [](snapshot *s) {
		            s->sessions[0].windows[0].panes[0].lines.clear();
		            s->sessions.assign(SNAPSHOT_MAX_SESSIONS + 1, s->sessions[0]);
		    },
		    "more than 1000 sessions" },
	};
	std::string error;
	snapshot back;
	// The unchanged snapshot decodes, so each refusal below comes from its one change.
	ASSERT_TRUE(snapshot_decode(snapshot_encode(small_snapshot()), &back, &error)) << error;
	for (const auto &c : cases) {
		snapshot snap = small_snapshot();
		c.change(&snap);
		EXPECT_FALSE(snapshot_decode(snapshot_encode(snap), &back, &error)) << c.what;
		EXPECT_EQ(error, c.message) << c.what;
		// A refused snapshot leaves nothing half read in back.
		EXPECT_TRUE(back.sessions.empty()) << c.what;
	}

	// Every cut of the file and every flipped byte is refused or read as
	// a sound snapshot, never more.
	std::string data = snapshot_encode(small_snapshot());
	for (size_t n = 0; n < data.size(); n++) {
		// Every prefix shorter than the whole file is refused, each with a message.
		EXPECT_FALSE(snapshot_decode(data.substr(0, n), &back, &error)) << n;
		EXPECT_FALSE(error.empty()) << n;
	}
	for (size_t n = 0; n < data.size(); n++) {
		std::string bad = data;
		// Flips bits in one byte at a time; a flip inside text may still decode, but the result
		// never holds more than the one session written.
		bad[n] ^= 0x5a;
		if (snapshot_decode(bad, &back, &error))
			EXPECT_LE(back.sessions.size(), 1u);
		else
			EXPECT_FALSE(error.empty());
	}

	// Other streams are not snapshots.
	state_writer w;
	// A stream of the same codec with another format number, 1, is refused with a message that
	// names that number.
	state_writer_start(&w, 1);
	EXPECT_FALSE(snapshot_decode(state_writer_finish(&w), &back, &error));
	EXPECT_NE(error.find("session snapshot format 0x1"), std::string::npos) << error;
	// Text that is not in the codec's form at all gets the plain refusal.
	EXPECT_FALSE(snapshot_decode("#!/bin/sh\nrm -rf ~\n", &back, &error));
	EXPECT_EQ(error, "not a session snapshot");
}

// A directory under /tmp removed with what it holds.
struct temp_dir {
	std::string path;
	temp_dir()
	{
		// mkdtemp fills in the Xs and creates the directory, with mode 0700.
		char name[] = "/tmp/snapshot_test.XXXXXX";
		path = mkdtemp(name);
	}
	~temp_dir()
	{
		// The path is quoted for the shell that rm runs under.
		std::string command = "rm -rf '" + path + "'";
		EXPECT_EQ(system(command.c_str()), 0);
	}
};

TEST(snapshot, file_written_privately_and_atomically)
{
	temp_dir dir;
	const char *old_state = getenv("XDG_STATE_HOME");
	std::string saved = old_state != nullptr ? old_state : "";
	// XDG_STATE_HOME is pointed into the temporary directory, so the files land there instead of
	// the user's state directory.
	setenv("XDG_STATE_HOME", (dir.path + "/state").c_str(), 1);
	std::string error;
	std::string path = snapshot_file_path("/tmp/vorn-1000/work", &error);
	// The file name is the socket's last path component plus a suffix that depends on the socket's
	// full path.
	EXPECT_EQ(path, dir.path + "/state/vorn/work-5284d7d258a0b3fd.snapshot");
	// Sockets of one name in two folders have files of their own.
	EXPECT_NE(snapshot_file_path("/tmp/other/work", &error), path);
	EXPECT_EQ(snapshot_legacy_path("/tmp/other/work", &error),
	    dir.path + "/state/vorn/work.snapshot");
	// A relative XDG_STATE_HOME is ignored for the home directory's.
	setenv("XDG_STATE_HOME", "relative", 1);
	// Falls back to the home directory's .local/state.
	EXPECT_NE(snapshot_file_path("/tmp/s/default", &error).find("/.local/state/vorn/default-"),
	    std::string::npos);
	// The variable is restored, or removed if it was unset, so later tests see the environment as
	// it was.
	if (old_state != nullptr)
		setenv("XDG_STATE_HOME", saved.c_str(), 1);
	else
		unsetenv("XDG_STATE_HOME");

	// With umask 022 the process would allow 0644 and 0755, so the 0600 and 0700 modes below must
	// come from the save itself.
	umask(022);
	std::string data = snapshot_encode(small_snapshot());
	ASSERT_TRUE(snapshot_file_save(path, data, &error)) << error;
	// A second save of the same content replaces the existing file.
	ASSERT_TRUE(snapshot_file_save(path, data + "", &error)) << error; // replaced
	struct stat sb;
	ASSERT_EQ(stat(path.c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 0600u);
	ASSERT_EQ(stat((dir.path + "/state/vorn").c_str(), &sb), 0);
	// Both the vorn directory and the state directory it is made under are created with mode 0700.
	EXPECT_EQ(sb.st_mode & 07777, 0700u);
	ASSERT_EQ(stat((dir.path + "/state").c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 0700u);
	// Only the file itself: no temporary file stays.
	DIR *d = opendir((dir.path + "/state/vorn").c_str());
	ASSERT_NE(d, nullptr);
	std::vector<std::string> names;
	while (dirent *e = readdir(d)) {
		if (e->d_name[0] != '.')
			names.push_back(e->d_name);
	}
	closedir(d);
	// The save leaves no temporary file behind: the directory holds just the snapshot.
	EXPECT_EQ(names, std::vector<std::string>{ path.substr(path.rfind('/') + 1) });

	std::string read;
	ASSERT_TRUE(snapshot_file_load(path, &read, &error)) << error;
	EXPECT_EQ(read, data);
	// A missing file is refused with the system's error text.
	EXPECT_FALSE(snapshot_file_load(dir.path + "/missing", &read, &error));
	EXPECT_NE(error.find("No such file"), std::string::npos) << error;
	// A directory is not loaded as a snapshot.
	EXPECT_FALSE(snapshot_file_load(dir.path, &read, &error));
	// A directory in the way of the state directory.
	EXPECT_FALSE(snapshot_file_save(path + "/x/y", data, &error));
	// path is a regular file, so no directory can be made under it and the save fails with a
	// message.
	EXPECT_FALSE(error.empty());
}

// The first write of a server keeps an earlier server's file for
// restore-sessions instead of overwriting it.
TEST(snapshot, earlier_file_set_aside)
{
	temp_dir dir;
	std::string path = dir.path + "/vorn/default-1.snapshot", error;
	std::string legacy = dir.path + "/vorn/default.snapshot";
	// With neither file present there is nothing to set aside: false, with an empty error instead
	// of a failure.
	EXPECT_FALSE(snapshot_file_set_aside(path, legacy, &error));
	EXPECT_EQ(error, "");
	ASSERT_TRUE(snapshot_file_save(path, "earlier", &error)) << error;
	ASSERT_TRUE(snapshot_file_save(legacy, "older", &error)) << error;
	// The server's own file is renamed with ".previous", so it no longer loads under its own name.
	EXPECT_TRUE(snapshot_file_set_aside(path, legacy, &error));
	std::string data;
	EXPECT_FALSE(snapshot_file_load(path, &data, &error));
	ASSERT_TRUE(snapshot_file_load(path + ".previous", &data, &error)) << error;
	EXPECT_EQ(data, "earlier");
	struct stat sb;
	ASSERT_EQ(stat((path + ".previous").c_str(), &sb), 0);
	// The set-aside file keeps the private 0600 mode.
	EXPECT_EQ(sb.st_mode & 0777, 0600u);

	// Without a file of its own, a server takes the older name's file,
	// once: the next server finds none.
	ASSERT_EQ(unlink((path + ".previous").c_str()), 0);
	// Without its own file, the older name's file is taken as ".previous".
	EXPECT_TRUE(snapshot_file_set_aside(path, legacy, &error));
	ASSERT_TRUE(snapshot_file_load(path + ".previous", &data, &error)) << error;
	EXPECT_EQ(data, "older");
	ASSERT_EQ(unlink((path + ".previous").c_str()), 0);
	// That file was moved, not copied, so nothing is left to take.
	EXPECT_FALSE(snapshot_file_set_aside(path, legacy, &error));
	EXPECT_EQ(error, "");
}

// Files that are not the user's own private snapshot are refused, and
// nothing in the file's place blocks the reader.
TEST(snapshot, untrusted_files_refused)
{
	temp_dir dir;
	std::string error, data;
	std::string path = dir.path + "/vorn/default-1.snapshot";
	ASSERT_TRUE(snapshot_file_save(path, "snapshot", &error)) << error;
	ASSERT_TRUE(snapshot_file_load(path, &data, &error)) << error;
	std::string fifo = dir.path + "/vorn/fifo";
	// Opening a FIFO for reading waits for a writer, so a loader that did not check the file type
	// would block here.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	EXPECT_FALSE(snapshot_file_load(fifo, &data, &error));
	// Neither a FIFO nor a device is a regular file.
	EXPECT_EQ(error, fifo + ": not a regular file");
	EXPECT_FALSE(snapshot_file_load("/dev/zero", &data, &error));
	EXPECT_EQ(error, "/dev/zero: not a regular file");

	// Group write permission alone is enough to refuse the file.
	ASSERT_EQ(chmod(path.c_str(), 0620), 0);
	EXPECT_FALSE(snapshot_file_load(path, &data, &error));
	EXPECT_EQ(error, path + ": writable by others");
	ASSERT_EQ(chmod(path.c_str(), 0600), 0);
	// A directory writable by others is refused even when the file itself is private.
	ASSERT_EQ(chmod((dir.path + "/vorn").c_str(), 0777), 0);
	EXPECT_FALSE(snapshot_file_load(path, &data, &error));
	EXPECT_EQ(error, dir.path + "/vorn: folder writable by others");
	ASSERT_EQ(chmod((dir.path + "/vorn").c_str(), 0700), 0);
	// Another user's file, where this test may give it away.
	if (chown(path.c_str(), geteuid() + 1, (gid_t)-1) == 0) {
		// chown to another user succeeds only with enough privilege, so these checks run only
		// where the test can give the file away, and ownership is restored after.
		EXPECT_FALSE(snapshot_file_load(path, &data, &error));
		EXPECT_EQ(error, path + ": owned by another user");
		ASSERT_EQ(chown(path.c_str(), geteuid(), (gid_t)-1), 0);
	}
	if (chown((dir.path + "/vorn").c_str(), geteuid() + 1, (gid_t)-1) == 0) {
		EXPECT_FALSE(snapshot_file_load(path, &data, &error));
		EXPECT_EQ(error, dir.path + "/vorn: folder owned by another user");
		ASSERT_EQ(chown((dir.path + "/vorn").c_str(), geteuid(), (gid_t)-1), 0);
	}
	// Larger than a snapshot may be.
	ASSERT_EQ(truncate(path.c_str(), (off_t)SNAPSHOT_MAX_FILE + 1), 0);
	// One byte over SNAPSHOT_MAX_FILE is refused before the file is read.
	EXPECT_FALSE(snapshot_file_load(path, &data, &error));
	EXPECT_EQ(error, path + ": larger than 67108864 bytes");
}

TEST_F(snapshot_fixture, commands_allowed_by_pattern)
{
	options_entry *o = options_lookup(global_server_options, "session-restore-commands");
	ASSERT_NE(o, nullptr);
	std::string cause;
	// A comma-separated list of patterns: "sleep *", "vim*" and a plain "htop".
	ASSERT_TRUE(options_list_assign_text(o, "sleep *,vim*,htop", &cause)) << cause;
	struct {
		std::vector<std::string> argv;
		bool allowed;
	} cases[] = {
		{ { "sleep 1000" }, true },
		{ { "sleep", "1000" }, true },
		{ { "vim", "notes.txt" }, true },
		{ { "htop" }, true },
		{ { "htop", "-d", "5" }, false },
		{ { "rm -rf /; sleep 1" }, false },
		{ {}, false },
	};
	for (const auto &c : cases) {
		// Both spellings of sleep 1000 pass alike while htop with arguments does not match "htop",
		// so the words are matched together as one command line; an empty argv matches nothing.
		EXPECT_EQ(snapshot_command_allowed(c.argv), c.allowed)
		    << (c.argv.empty() ? "" : c.argv[0]);
	}
}
