// Built-in variables read from sessions, windows, panes, clients and
// buffers of a small object model.
#include "commands/cmd_format.h"
#include "tests/format/format_test_fixture.h"

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "format/format_private.h"
#include "model/layout.h"
#include "process/services.h"

namespace {

// The format fixture's objects, read through the server's table.
struct table_fixture : format_fixture {
	// The base fixture builds the sessions, windows, panes and client first. The tables are
	// installed afterwards so that expansion reads these objects through them.
	void
	SetUp() override
	{
		format_fixture::SetUp();
		process_tables_install();
	}
};

struct var_case {
	const char *text;
	const char *want;
};

// Each text is expanded against the given objects, any of which may be null. The format text is
// printed with a failure so that the failing row can be found.
void
check(format_fixture *f, client *c, session *s, winlink *wl, window_pane *wp,
    std::initializer_list<var_case> cases)
{
	for (const var_case &vc : cases)
		EXPECT_EQ(f->expand(vc.text, c, s, wl, wp), vc.want) << "format: " << vc.text;
}

// s1 is attached by c1 and has windows 0 and 1, with 1 current. session_stack lists window indexes
// most recent first, giving "1,0". s2 has one window and no clients.
TEST_F(table_fixture, session_variables)
{
	check(this, nullptr, s1, wl1, p1,
	    {
	        { "#{session_name} #{session_id} #{session_path} #{session_windows}",
	            "abcdef $0 /home/u 2" },
	        { "#{active_window_index} #{last_window_index} #{session_stack}", "1 1 1,0" },
	        { "#{session_attached} #{session_many_attached} [#{session_attached_list}]",
	            "1 0 [c1]" },
	        { "#{session_grouped}[#{session_group}][#{session_group_list}]", "0[][]" },
	        { "[#{session_alerts}] #{session_marked}", "[] 0" },
	    });
	check(this, nullptr, s2, nullptr, nullptr,
	    {
	        { "#{session_name} #{session_stack} [#{session_attached_list}]", "other 0 []" },
	    });

	// session_alerts lists each alerted window as its index followed by # for activity, ! for bell
	// and ~ for silence, with entries joined by commas.
	wl0->flags = winlink_alert_activity | winlink_alert_bell;
	wl1->flags = winlink_alert_silence;
	check(this, nullptr, s1, nullptr, nullptr,
	    {
	        { "#{session_alerts}", "0#!,1~" },
	    });

	// Once both sessions have joined, the group list follows join order. c1 on s1 makes the group
	// attached even when it is read from s2.
	session_group *sg = group_obtain("grp");
	group_join(sg, s1);
	group_join(sg, s2);
	check(this, nullptr, s2, nullptr, nullptr,
	    {
	        { "#{session_grouped} #{session_group} #{session_group_size} #{session_group_list}",
	            "1 grp 2 abcdef,other" },
	        { "#{session_group_attached} #{session_group_many_attached} "
	          "#{session_group_attached_list}",
	            "1 0 c1" },
	    });
}

// wl1 is the current window, so its flags are "*". Index 1 is the last of 0 and 1, which gives
// start 0 and end 1. window_format is 1 because a winlink is given, while pane_format and
// session_format are 0.
TEST_F(table_fixture, window_variables)
{
	check(this, nullptr, s1, wl1, nullptr,
	    {
	        { "#{window_name} #{window_id} #{window_index} #{window_panes} "
	          "#{window_width}x#{window_height}",
	            "second @1 1 2 80x24" },
	        { "#{window_flags}|#{window_raw_flags}", "*|*" },
	        { "#{window_active}#{window_last_flag}#{window_start_flag}#{window_end_flag}",
	            "1001" },
	        { "#{window_stack_index} #{window_zoomed_flag}", "0 0" },
	        { "#{window_linked} #{window_linked_sessions} #{window_linked_sessions_list}",
	            "0 1 abcdef" },
	        { "#{window_active_sessions} #{window_active_sessions_list} "
	          "#{window_active_clients} #{window_active_clients_list}",
	            "1 abcdef 1 c1" },
	        { "#{window_format}#{pane_format}#{session_format}", "100" },
	    });
	// wl0 carries activity and bell marks plus "-" as the last window. window_flags doubles the
	// '#' so that a second expansion, as with E:, yields the raw "#!-".
	wl0->flags = winlink_alert_activity | winlink_alert_bell;
	check(this, nullptr, s1, wl0, nullptr,
	    {
	        { "#{window_flags}|#{window_raw_flags}", "##!-|#!-" },
	        { "#{window_active}#{window_last_flag}#{window_start_flag}#{window_end_flag}",
	            "0110" },
	        { "#{window_activity_flag}#{window_bell_flag}#{window_silence_flag}", "110" },
	        { "#{window_stack_index} #{window_active_sessions} [#{window_active_clients_list}]",
	            "1 0 []" },
	        // The flags text is escaped so that it expands back to the raw flags.
	        { "#{E:window_flags}", "#!-" },
	    });

	// A window linked into both sessions.
	std::string cause;
	// With w1 also linked into s2 at index 5, both sessions count as linked. Only abcdef counts as
	// active, because in s2 the window is not current.
	winlink *extra = session_link_window(s2, w1, 5, &cause);
	ASSERT_NE(extra, nullptr) << cause;
	check(this, nullptr, s2, extra, nullptr,
	    {
	        { "#{window_linked} #{window_linked_sessions} #{window_linked_sessions_list}",
	            "1 2 abcdef,other" },
	        { "#{window_active_sessions_list}", "abcdef" },
	    });

	// Zooming appends Z after the current-window mark.
	w1->flags |= window_state_zoomed;
	check(this, nullptr, s1, wl1, nullptr,
	    {
	        { "#{window_zoomed_flag} #{window_flags}", "1 *Z" },
	    });
}

// For p1, right is left plus width minus 1, so 0+80-1 gives 79, and bottom is 0+24-1 giving 23.
// Tab stops fall every 8 columns below the width.
TEST_F(table_fixture, pane_variables)
{
	screen_store_title(&p1->base, "my title");
	p1->argv = { "top" };
	p1->cwd = "/srv";
	p1->tty = "/dev/pts/9";
	p1->pid = 777;
	check(this, nullptr, s1, wl1, p1,
	    {
	        { "#{pane_id} #{pane_index} #{pane_active} #{pane_last}", "%1 0 1 0" },
	        { "#{pane_title}|#{pane_start_command}|#{pane_start_path}|#{pane_tty}|#{pane_pid}",
	            "my title|top|/srv|/dev/pts/9|777" },
	        { "#{pane_width}x#{pane_height} #{pane_left},#{pane_top} #{pane_right},#{pane_bottom}",
	            "80x24 0,0 79,23" },
	        { "#{pane_at_left}#{pane_at_top}#{pane_at_right}#{pane_at_bottom}", "1111" },
	        { "#{pane_tabs}", "8,16,24,32,40,48,56,64,72" },
	        { "#{pane_input_off}#{pane_pipe}#{pane_synchronized}", "000" },
	        { "#{pane_fg} #{pane_bg}", "default default" },
	        { "[#{pane_current_path}]", "[]" }, // no terminal
	    });
	check(this, nullptr, s1, wl1, p2,
	    {
	        { "#{pane_id} #{pane_index} #{pane_active}", "%2 1 0" },
	    });

	// Positions from the pane's offsets, with border lines taking a row.
	p2->x_offset = 41;
	// With x 41 and width 39, right is 41+39-1 = 79. With y 1 and height 22, bottom is 1+22-1 =
	// 22.
	p2->sx = 39;
	p2->y_offset = 1;
	p2->sy = 22;
	// With this option at 1, the border row above the pane counts, so y 1 is reported as at the
	// top. Bottom 22 is short of 23, so the pane is not at the bottom.
	options_put_number(w1->oo, "pane-border-status", 1);
	check(this, nullptr, s1, wl1, p2,
	    {
	        { "#{pane_left},#{pane_top} #{pane_right},#{pane_bottom}", "41,1 79,22" },
	        { "#{pane_at_left}#{pane_at_top}#{pane_at_right}#{pane_at_bottom}", "0110" },
	    });
	// With the value 2 the pane stops being at the top but is at the bottom, because row 23 now
	// belongs to the border.
	options_put_number(w1->oo, "pane-border-status", 2);
	check(this, nullptr, s1, wl1, p2,
	    {
	        { "#{pane_at_top}#{pane_at_bottom}", "01" },
	    });
	options_put_number(w1->oo, "synchronize-panes", 1);
	check(this, nullptr, s1, wl1, p2, { { "#{pane_synchronized}", "1" } });

	// Dead panes: exit status or signal, once the status is known.
	check(this, nullptr, s1, wl1, p1,
	    {
	        { "#{pane_dead}[#{pane_dead_status}][#{pane_dead_signal}]", "1[][]" },
	    });
	// The status fields stay empty until this flag says the status has been collected, even though
	// the pane already reads as dead.
	p1->flags |= pane_flag_status_ready;
	// This is the wait-status encoding of exit code 3, which WEXITSTATUS reads back as 3.
	p1->status = 3 << 8; // exited with 3
	p1->died_at.tv_sec = 5000;
	check(this, nullptr, s1, wl1, p1,
	    {
	        { "[#{pane_dead_status}][#{pane_dead_signal}] #{pane_dead_time}", "[3][] 5000" },
	    });
	// A raw SIGKILL value is a death by signal, so only the signal field is filled, with the name
	// given without its SIG prefix.
	p1->status = SIGKILL;
	check(this, nullptr, s1, wl1, p1,
	    {
	        { "[#{pane_dead_status}][#{pane_dead_signal}]", "[][KILL]" },
	    });
}

TEST_F(table_fixture, marked_pane_variables)
{
	check(this, nullptr, s1, wl1, p1,
	    {
	        { "#{pane_marked}#{pane_marked_set}#{window_marked_flag}#{session_marked}",
	            "0000" },
	    });
	// Marking p2 sets pane_marked_set for every pane. The window and session flags go to wl1 and
	// s1, and the window flags gain M. Only p2 itself reads pane_marked 1.
	mark_set(s1, wl1, p2);
	check(this, nullptr, s1, wl1, p1,
	    {
	        { "#{pane_marked}#{pane_marked_set}#{window_marked_flag}#{session_marked}",
	            "0111" },
	        { "#{window_flags}", "*M" },
	    });
	check(this, nullptr, s1, wl1, p2,
	    {
	        { "#{pane_marked}#{pane_marked_set}#{window_marked_flag}#{session_marked}",
	            "1111" },
	    });
	// wl0 holds no mark, but s1 does, so only session_marked stays 1. s2 reads 0.
	check(this, nullptr, s1, wl0, p0,
	    {
	        { "#{pane_marked}#{window_marked_flag}#{session_marked}#{window_flags}", "001-" },
	    });
	check(this, nullptr, s2, nullptr, nullptr, { { "#{session_marked}", "0" } });
}

TEST_F(table_fixture, screen_variables)
{
	screen *sc = &p1->base;
	// The mode bits show up in the flag order tested below; wrap, cursor and origin are unset.
	sc->mode = MODE_INSERT | MODE_MOUSE_SGR | MODE_MOUSE_BUTTON;
	sc->cursor_x = 2;
	sc->cursor_y = 1;
	grid_cell gc = grid_default_cell;
	utf8_from_byte(&gc.data, 'Q');
	// cursor_character reads the cell under the cursor at column 2, row 1.
	grid_set_cell(sc->gd.get(), 2, 1, &gc);
	check(this, nullptr, s1, wl1, p1,
	    {
	        { "#{cursor_x},#{cursor_y} [#{cursor_character}]", "2,1 [Q]" },
	        { "#{insert_flag}#{mouse_sgr_flag}#{mouse_button_flag}#{mouse_any_flag}"
	          "#{mouse_all_flag}#{wrap_flag}#{cursor_flag}#{origin_flag}",
	            "11110000" },
	        { "#{alternate_on} #{scroll_region_upper}-#{scroll_region_lower}", "0 0-23" },
	        { "#{history_size} #{history_limit}", "0 100" },
	    });

	// The byte count is the sum of the parts reported one by one.
	std::string all = expand("#{history_all_bytes}", nullptr, s1, wl1, p1);
	unsigned lines, cells, extended;
	size_t lb, cb, eb;
	ASSERT_EQ(
	    sscanf(all.c_str(), "%u,%zu,%u,%zu,%u,%zu", &lines, &lb, &cells, &cb, &extended, &eb),
	    6)
	    << all;
	EXPECT_EQ(lines, 24u);
	EXPECT_EQ(lb, 24u * 32);
	EXPECT_GE(cells, 3u);
	EXPECT_EQ(cb, cells * 5u);
	EXPECT_EQ(eb, extended * 19u);
	EXPECT_EQ(expand("#{history_bytes}", nullptr, s1, wl1, p1), std::to_string(lb + cb + eb));

	// Padding cells of wide characters have no character.
	grid_put_padding(sc->gd.get(), 2, 1);
	check(this, nullptr, s1, wl1, p1, { { "[#{cursor_character}]", "[]" } });
}

TEST_F(table_fixture, client_and_server_variables)
{
	// In t/f/ the text after f/ is used as a strftime pattern, with "#:" standing for a literal
	// colon. client_created reads 1000 from the fixture.
	check(this, c1, nullptr, nullptr, nullptr,
	    {
	        { "#{client_name} #{client_pid} #{client_termname} #{client_session}",
	            "c1 4242 xterm abcdef" },
	        { "#{client_utf8}#{client_readonly}#{client_control_mode}", "100" },
	        { "#{client_created} #{t/f/%H#:%M#:%S:client_activity}", "1000 00:33:20" },
	        { "[#{client_last_session}][#{client_uid}]", "[][]" },
	        { "#{session_name}:#{window_name}.#{pane_id}", "abcdef:second.%1" },
	    });
	c1->previous_session = s2;
	c1->flags |= client_flag_read_only | client_flag_control;
	check(this, c1, nullptr, nullptr, nullptr,
	    {
	        { "#{client_last_session} #{client_readonly}#{client_control_mode}", "other 11" },
	    });
	// After s2 is destroyed, client_last_session reads empty rather than naming the gone session.
	session_destroy(s2, false, "test");
	check(this, c1, nullptr, nullptr, nullptr, { { "[#{client_last_session}]", "[]" } });

	// With no objects, every object variable expands to empty text.
	check(this, nullptr, nullptr, nullptr, nullptr,
	    {
	        { "[#{client_name}][#{session_name}][#{pane_id}]", "[][][]" },
	    });
	EXPECT_EQ(expand("#{pid}", nullptr, nullptr, nullptr, nullptr), std::to_string(getpid()));
	EXPECT_EQ(expand("#{uid}", nullptr, nullptr, nullptr, nullptr), std::to_string(getuid()));
	EXPECT_EQ(expand("#{version}", nullptr, nullptr, nullptr, nullptr), VORN_VERSION);
	std::string host = expand("#{host}", nullptr, nullptr, nullptr, nullptr);
	// #h and host_short both give the host name up to its first dot. When the name has no dot,
	// find returns npos and substr keeps the whole name.
	std::string short_host = expand("#{host_short}#h", nullptr, nullptr, nullptr, nullptr);
	EXPECT_EQ(short_host, host.substr(0, host.find('.')) + host.substr(0, host.find('.')));
	// Ids $0 and $1 are already taken by the fixture's sessions, so the next one is $2.
	EXPECT_EQ(expand("#{next_session_id}", nullptr, nullptr, nullptr, nullptr), "$2");
}

// With no buffers, buffer_name is empty. Afterwards the newest buffer, buf2, is read. Its 3 bytes
// are counted, and its tab is escaped as \t in the sample.
TEST_F(table_fixture, buffer_variables)
{
	check(this, nullptr, nullptr, nullptr, nullptr, { { "[#{buffer_name}]", "[]" } });
	std::string cause;
	ASSERT_TRUE(buffers_store("hello", "buf1", &cause)) << cause;
	ASSERT_TRUE(buffers_store("x\ty", "buf2", &cause)) << cause;
	check(this, nullptr, nullptr, nullptr, nullptr,
	    {
	        { "#{buffer_name} #{buffer_size} #{buffer_sample}", "buf2 3 x\\ty" },
	        { "#{==:#{buffer_created},0}", "0" },
	    });
}

TEST_F(table_fixture, mode_formats_expand_against_the_objects)
{
	// The tree mode format gives the current window its "*" mark and a session its window count
	// and attached state. For a winlink whose pane has a title, the title is shown quoted after a
	// colon.
	check(this, nullptr, s1, wl1, nullptr, { { "#{E:tree_mode_format}", "second*" } });
	check(this, nullptr, s1, nullptr, nullptr,
	    { { "#{E:tree_mode_format}", "2 windows (attached)" } });
	check(this, nullptr, s2, nullptr, nullptr, { { "#{E:tree_mode_format}", "1 windows" } });
	screen_store_title(&p3->base, "busy");
	check(this, nullptr, s2, wl2, nullptr, { { "#{E:tree_mode_format}", "third*: \"busy\"" } });
	// Activity in 1970 is far enough back for the month-and-year form.
	check(this, c1, nullptr, nullptr, nullptr,
	    { { "#{E:client_mode_format}", "Jan70: session abcdef" } });
}

} // namespace

namespace {

// This callback finishes at once, so appending its item to the queue later just runs it and
// disposes of it.
exec_result
nothing(queue_item *, void *)
{
	return EXEC_DONE;
}

TEST_F(table_fixture, item_variables_and_the_mouse)
{
	const char *text = "foo bar-baz";
	grid_visible_set_cells(p2->base.gd.get(), 0, 1, &grid_default_cell, text, strlen(text));

	// The item's state carries both a variable and a mouse event. A format context created with
	// the item reads both of them.
	queue_item *item = queue_item_for_callback("test", nothing, nullptr);
	queue_state_set_variable(item->state.get(), "hook", "%s", "after-x");
	mouse_report &m = item->state->event.m;
	m.valid = 1;
	m.s = (int)s1->id;
	m.w = (int)w1->id;
	m.wp = (int)p2->id;
	m.x = 5;
	m.y = 1;

	// release() moves ownership to the raw pointer, which must be freed with
	// format_context_destroy.
	format_context *ft = format_context_create(nullptr, item, 0, FORMAT_NOJOBS).release();
	format_defaults(ft, nullptr, s1, wl1, p1);
	EXPECT_EQ(format_expand_text(ft, "#{hook} #{mouse_pane} #{mouse_x},#{mouse_y}"),
	    "after-x %2 5,1");
	// Row 1 of p2 holds "foo bar-baz". Column 5 falls in "bar" at columns 4 to 6, so the word ends
	// at the '-' in column 7.
	EXPECT_EQ(format_expand_text(ft, "[#{mouse_word}] [#{mouse_line}]"), "[bar] [foo bar-baz]");
	m.x = 7; // on the separator
	EXPECT_EQ(format_expand_text(ft, "[#{mouse_word}]"), "[]");
	m.x = 79; // past the text: a blank
	EXPECT_EQ(format_expand_text(ft, "[#{mouse_word}]#{mouse_x}"), "[]79");
	// A pane outside the mouse's window blanks every mouse variable, including the coordinates.
	m.wp = (int)p0->id; // not in the mouse's window
	EXPECT_EQ(format_expand_text(ft, "[#{mouse_pane}#{mouse_x}#{mouse_line}]"), "[]");
	m.valid = 0;
	m.wp = (int)p2->id;
	EXPECT_EQ(format_expand_text(ft, "[#{mouse_pane}]"), "[]");
	format_context_destroy(ft);

	// Queuing the item and running the queue disposes of it.
	cmdq_append(nullptr, item);
	cmdq_next(nullptr);
}

} // namespace

namespace {

TEST_F(table_fixture, command_language_conditions_expand_formats)
{
	// The current services are copied with only the condition expander replaced. That way %if
	// lines are expanded as formats against the target, and nullptr restores the default
	// afterwards.
	cmd_services services = *cmd_services_get();
	services.expand_condition = format_parse_condition;
	cmd_services_set(&services);
	find_state target;
	target.s = s2;
	target.wl = wl2;
	target.w = w2;
	target.wp = p3;
	auto parse = [&](const char *text) {
		parse_request pr;
		pr.target = &target;
		pr.line = 1;
		parse_outcome out = parse_commands_buffer(text, &pr);
		std::string dump =
		    out.status == PARSE_OK ? cmd_list_dump(out.commands.list) : out.error;
		return dump;
	};
	// The target session is s2, named other, so the condition holds and only new-window survives.
	EXPECT_EQ(parse("%if #{==:#{session_name},other}\nneww\n%else\nkillw\n%endif"),
	    "0:2 new-window\n");
	// A non-empty window name counts as true. The empty pane_dead_status counts as false, so
	// kill-window is dropped.
	EXPECT_EQ(parse("%if #{window_name}\nneww\n%endif\n%if #{pane_dead_status}\nkillw\n%endif"),
	    "0:2 new-window\n");
	cmd_services_set(nullptr);
}

TEST_F(table_fixture, command_queue_expands_through_formats)
{
	find_state target;
	target.s = s2;
	target.wl = wl2;
	target.w = w2;
	target.wp = p3;
	// Until format_install_services runs, cmdq_expand returns the text unchanged.
	EXPECT_EQ(cmdq_expand(nullptr, &target, "#{session_name}"), "#{session_name}");
	format_install_services();
	queue_item *item = queue_item_for_callback("test", nothing, nullptr);
	queue_state_set_variable(item->state.get(), "hook_name", "%s", "after-x");
	EXPECT_EQ(cmdq_expand(item, &target, "#{session_name}:#{window_name} #{hook_name}"),
	    "other:third after-x");
	EXPECT_EQ(cmdq_expand(nullptr, nullptr, "[#{session_name}]"), "[]");
	// The expander is removed so that later tests see unexpanded text again.
	cmdq_set_expander(nullptr);
	cmdq_append(nullptr, item);
	cmdq_next(nullptr);
}

} // namespace

namespace {

// A time variable with the t: modifier and no format reads as ctime() does,
// in English whatever the locale; the day of the month is padded to two
// columns with a space.
TEST_F(table_fixture, layout_variables)
{
	// A window of its own, split in two: the left pane fills it, the right
	// one takes the other half.
	window *w = model_add_window(80, 24, 1, 0, 0);
	window_pane *a = w->active;
	layout_single_pane(w, a);
	// A size of -1 splits the pane in half. The new pane b is expected at 39x24 beside a.
	layout_cell *lc = layout_split(a, LAYOUT_LEFTRIGHT, -1, 0);
	ASSERT_NE(lc, nullptr);
	window_pane *b = window_add_pane(w, a, 0, 0);
	cell_attach_pane(lc, b, false);
	std::string full = layout_to_text(w->layout_tree.get());
	const char *fmt = "#{window_layout}|#{window_visible_layout}|#{window_zoomed_flag}|"
	                  "#{pane_width}x#{pane_height}";
	// A pane without a program: its command is the one it was given.
	b->argv = { "/usr/bin/top -d 1" };
	// With no running program, pane_current_command is the last path component of the first word
	// in argv. pane_mode is empty because the pane is in no mode.
	EXPECT_EQ(format_expand_for("#{pane_current_command}|#{pane_in_mode}|#{pane_mode}", nullptr,
	              nullptr, nullptr, nullptr, b),
	    "top|0|");
	EXPECT_EQ(format_expand_for(fmt, nullptr, nullptr, nullptr, nullptr, b),
	    full + "|" + full + "|0|39x24");
	// When zoomed, the visible layout becomes one cell filling the window, while window_layout
	// keeps the split. substr(5) skips the first five characters before the cell text.
	ASSERT_EQ(window_zoom_on(b), 0);
	std::string zoomed = layout_to_text(w->layout_tree.get());
	EXPECT_EQ(zoomed.substr(5), "80x24,0,0," + std::to_string(b->id));
	EXPECT_EQ(format_expand_for(fmt, nullptr, nullptr, nullptr, nullptr, b),
	    full + "|" + zoomed + "|1|80x24");
}

// Each time is checked against ctime_r output in local time. The year-9999 case needs time_t wider
// than 32 bits.
TEST(format_time, ctime_text_matches_ctime)
{
	const time_t cases[] = {
		1, // the epoch's first second
		86400 * 3, // a one-digit day
		951782400, // 29 February 2000
		1797151029, // a two-digit day, this century
		4102444799, // the last second of 2099
		253402300799, // the last second of year 9999
	};
	for (time_t t : cases) {
		struct tm tm;
		ASSERT_NE(localtime_r(&t, &tm), nullptr);
		char buf[64];
		ASSERT_NE(ctime_r(&t, buf), nullptr);
		std::string want(buf);
		// ctime_r ends its text with a newline that format_ctime_text does not produce.
		want.pop_back(); // the newline
		EXPECT_EQ(format_ctime_text(&tm), want) << t;
	}
}

} // namespace
