// The prompt's line editing, key sets, history and completion, driven key
// by key on a client of the format fixture; the input callback records
// what the prompt delivers.
#include "format_test_fixture.h"

#include <vector>

#include "format/status.h"

namespace {

// Gives a control key as its code: 'a' gives 1 and 'h' gives 8, so C('i') equals TAB and C('m')
// equals ENTER.
constexpr keycode
C(char c)
{
	return (keycode)(c - 'a' + 1);
}
constexpr keycode
M(char c)
{
	return (keycode)c | KEYMOD_META;
}
constexpr keycode ENTER = 13, ESCAPE = 27, TAB = 9;

struct delivered {
	std::string text; // "(none)" for a cancel
	// False on each update an incremental prompt sends while open; true after Enter closes the
	// prompt.
	bool done = false;
};

struct prompt_fixture : format_fixture {
	std::vector<delivered> calls;

	static int
	record(client *, void *data, const char *text, bool done)
	{
		auto *self = static_cast<prompt_fixture *>(data);
		self->calls.push_back({ text != nullptr ? text : "(none)", done });
		return 0;
	}

	void
	TearDown() override
	{
		// The prompt is ended before the base fixture frees c1. History of every type is cleared
		// because it is kept apart from the client and would otherwise carry into later tests.
		status_prompt_end(c1);
		status_teardown(c1);
		for (unsigned t = 0; t < STATUS_PROMPT_TYPES; t++)
			status_history_clear((int)t);
		format_fixture::TearDown();
	}

	void
	open(const char *input, int flags = 0, int type = STATUS_PROMPT_COMMAND)
	{
		calls.clear();
		status_prompt_begin(c1, nullptr, nullptr, nullptr, ":", input, record, nullptr,
		    this, flags | STATUS_PROMPT_NOFORMAT, type);
	}

	// Types the keys, then Enter; what the prompt delivered.
	std::string
	accept(std::initializer_list<keycode> keys)
	{
		for (keycode k : keys)
			status_prompt_handle_key(c1, k);
		status_prompt_handle_key(c1, ENTER);
		// "(nothing)" means the callback never ran, which differs from "(none)" for a cancel.
		return calls.empty() ? "(nothing)" : calls.back().text;
	}
};

struct edit_case {
	const char *input;
	std::initializer_list<keycode> keys;
	const char *want;
};

TEST_F(prompt_fixture, emacs_editing)
{
	// Each prompt opens with the cursor after its input. For "abc", two C-b put the cursor after
	// "a" and C-k leaves "a". C-w kills "two" into the buffer that C-y yanks back at the start,
	// giving "twoone ". The last two cases press keys that change nothing.
	const edit_case cases[] = {
		{ "abc", { C('a'), 'x' }, "xabc" },
		{ "abc", { KEYCODE_HOME, KEYCODE_DC }, "bc" },
		{ "abc", { C('b'), C('b'), C('k') }, "a" },
		{ "abc", { C('h') }, "ab" },
		{ "abc", { KEYCODE_BSPACE, KEYCODE_LEFT, 'x' }, "axb" },
		{ "abc", { C('u'), 'z' }, "z" },
		{ "one two", { C('w') }, "one " },
		{ "one two", { C('w'), C('a'), C('y') }, "twoone " },
		{ "ab", { C('t') }, "ba" },
		{ "abc", { C('a'), C('f'), C('t'), 'x' }, "baxc" },
		{ "one two three", { M('b'), M('b'), C('k') }, "one " },
		{ "one two", { C('a'), M('f'), 'X' }, "oneX two" },
		{ "one two",
		    { C('a'), KEYCODE_RIGHT | KEYMOD_CTRL, KEYCODE_RIGHT | KEYMOD_CTRL, 'X' },
		    "one twoX" },
		{ "a", { C('l'), C('o'), C('q'), C('v'), 0 }, "a" },
		{ "a", { KEYCODE_F1, 0x1 | KEYMOD_META }, "a" },
	};
	for (const edit_case &tc : cases) {
		SCOPED_TRACE(tc.input);
		open(tc.input);
		EXPECT_EQ(accept(tc.keys), tc.want);
		// Enter must both deliver with done set and close the prompt.
		EXPECT_TRUE(calls.back().done);
		EXPECT_FALSE(status_prompt_shown(c1));
	}
}

TEST_F(prompt_fixture, vi_keys)
{
	// Set on s1's own options, the session c1 is attached to; 1 selects the vi key set.
	options_put_number(s1->oo, "status-keys", 1);
	// Escape enters command mode, where 0 moves to the start, w and b move by words, and e lands
	// on the last letter before the "." in "one.two". After d the line is empty and the z typed in
	// command mode adds nothing, while S clears the line and returns to insert. C-w and C-a still
	// edit in insert mode.
	const edit_case cases[] = {
		{ "abc", { ESCAPE, '0', 'x' }, "bc" },
		{ "abc", { ESCAPE, '0', 'i', 'z' }, "zabc" },
		{ "abc", { ESCAPE, 'I', 'z' }, "zabc" },
		{ "abc", { ESCAPE, '0', 'a', 'z' }, "azbc" },
		{ "abc", { ESCAPE, '0', 'A', 'z' }, "abcz" },
		{ "abc", { ESCAPE, 'h', 'h', 'D' }, "a" },
		{ "abc", { ESCAPE, 'd', 'z' }, "" },
		{ "abc", { ESCAPE, 'S', 'z' }, "z" },
		{ "one two", { ESCAPE, '0', 'w', 'x' }, "one wo" },
		{ "one two", { ESCAPE, 'b', 'X' }, "onetwo" },
		{ "one.two", { ESCAPE, '0', 'e', 'x' }, "on.two" },
		{ "one two", { C('w') }, "one " },
		{ "abc", { C('a'), 'z' }, "zabc" },
		{ "abc", { C('b'), C('d'), C('f'), M('b') }, "abc" },
	};
	for (const edit_case &tc : cases) {
		SCOPED_TRACE(tc.input);
		open(tc.input);
		EXPECT_EQ(accept(tc.keys), tc.want);
	}
	open("abc");
	// In command mode q cancels, delivering "(none)".
	status_prompt_handle_key(c1, ESCAPE);
	status_prompt_handle_key(c1, 'q');
	EXPECT_EQ(calls.back().text, "(none)");
}

TEST_F(prompt_fixture, cancel_single_numeric_and_key_prompts)
{
	// In the default key set, each of C-c, C-g and Escape cancels on its first press with exactly
	// one delivery.
	for (keycode k : { C('c'), C('g'), ESCAPE }) {
		open("abc");
		status_prompt_handle_key(c1, k);
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].text, "(none)");
		EXPECT_FALSE(status_prompt_shown(c1));
	}

	// A single-key prompt delivers its key and closes without Enter.
	open("", STATUS_PROMPT_SINGLE);
	status_prompt_handle_key(c1, 'y');
	EXPECT_EQ(calls.back().text, "y");
	EXPECT_FALSE(status_prompt_shown(c1));

	// "12" then "x": the prompt delivers 12 and the x is left for others.
	open("", STATUS_PROMPT_NUMERIC);
	// 0 means the digit was taken; the non-digit returns 1, and the digits so far are delivered.
	EXPECT_EQ(status_prompt_handle_key(c1, '1'), 0);
	EXPECT_EQ(status_prompt_handle_key(c1, '2'), 0);
	EXPECT_EQ(status_prompt_handle_key(c1, 'x'), 1);
	EXPECT_EQ(calls.back().text, "12");

	// A key prompt delivers the key's name rather than a character.
	open("", STATUS_PROMPT_KEY);
	status_prompt_handle_key(c1, C('a'));
	EXPECT_EQ(calls.back().text, "C-a");
}

TEST_F(prompt_fixture, incremental_prompts_follow_every_change)
{
	// Opening delivers "=" with an empty line, not the given input. Each edit sends "=" and the
	// text, C-r switches the mark to "-" and C-s to "+". C-s on an empty line first brings back
	// the opening input.
	open("start", STATUS_PROMPT_INCREMENTAL);
	status_prompt_handle_key(c1, 'a');
	status_prompt_handle_key(c1, C('r'));
	status_prompt_handle_key(c1, C('u'));
	status_prompt_handle_key(c1, C('s')); // empty: the first input comes back
	status_prompt_handle_key(c1, C('s'));
	std::vector<std::string> texts;
	for (const delivered &d : calls) {
		EXPECT_FALSE(d.done);
		texts.push_back(d.text);
	}
	EXPECT_EQ(texts, (std::vector<std::string>{ "=", "=a", "-a", "=", "=start", "+start" }));
}

TEST_F(prompt_fixture, history)
{
	// With a limit of 3 the oldest entries are dropped, so five adds leave the last three.
	options_put_number(global_server_options, "prompt-history-limit", 3);
	for (const char *t : { "one", "two", "two", "three", "four" })
		status_history_add(t, STATUS_PROMPT_COMMAND);
	EXPECT_EQ(status_history_entries(STATUS_PROMPT_COMMAND),
	    (std::vector<std::string>{ "two", "three", "four" }));
	EXPECT_TRUE(status_history_entries(STATUS_PROMPT_SEARCH).empty());

	open("");
	EXPECT_EQ(accept({ KEYCODE_UP }), "four");
	open("");
	// Up and C-p both step back through four, three and two, and a further Up at the oldest entry
	// stays on two. Accepting two then adds it again, so the history becomes three, four, two.
	EXPECT_EQ(accept({ KEYCODE_UP, C('p'), KEYCODE_UP, KEYCODE_UP }), "two");
	// (two is the newest entry now)
	open("");
	// Up gives two, Up again gives four, and Down returns to two.
	EXPECT_EQ(accept({ KEYCODE_UP, KEYCODE_UP, KEYCODE_DOWN }), "two");
	open("typed");
	// Down past the newest entry gives an empty line; the text the prompt opened with is not
	// restored.
	EXPECT_EQ(accept({ KEYCODE_UP, KEYCODE_DOWN }), "");
	open("typed");
	EXPECT_EQ(accept({ KEYCODE_DOWN }), "");
	// Accepted text joins the history of its type.
	open("", 0, STATUS_PROMPT_SEARCH);
	accept({ 'x' });
	EXPECT_EQ(status_history_entries(STATUS_PROMPT_SEARCH), std::vector<std::string>{ "x" });

	options_put_number(global_server_options, "prompt-history-limit", 0);
	status_history_add("gone", STATUS_PROMPT_TARGET);
	EXPECT_TRUE(status_history_entries(STATUS_PROMPT_TARGET).empty());
	EXPECT_EQ(status_prompt_type_lookup("window-target"), STATUS_PROMPT_WINDOW_TARGET);
	EXPECT_EQ(status_prompt_type_lookup("nosuch"), STATUS_PROMPT_INVALID);
	EXPECT_STREQ(status_prompt_type_name(4), "invalid");
}

// Includes the alias neww and new-session, so "new" and "new-" match several names and complete no
// further than their shared prefix.
static void
two_commands(std::vector<std::string> *out)
{
	out->push_back("new-window");
	out->push_back("neww");
	out->push_back("new-session");
}

// Target kinds of a few commands, as the command table gives them.
static status_target_kind
some_targets(const std::string &command, char flag)
{
	// set-option takes a pane only after -t and no target after any other flag; commands not
	// listed accept any kind.
	if (command == "kill-session")
		return STATUS_TARGET_SESSION;
	if (command == "select-window")
		return STATUS_TARGET_WINDOW;
	if (command == "select-pane")
		return STATUS_TARGET_PANE;
	if (command == "set-option")
		return flag == 't' ? STATUS_TARGET_PANE : STATUS_TARGET_NONE;
	return STATUS_TARGET_ANY;
}

TEST_F(prompt_fixture, completion)
{
	// Both hooks are reset to nullptr at the end, so other tests run without them.
	status_prompt_set_command_names(two_commands);
	status_prompt_set_target_kind(some_targets);
	// A unique match gains a trailing space. A session target gains ":" when the command accepts a
	// window or any kind, but not for kill-session, which wants only a session. A pane target
	// gains "." after the window, and a lone window or pane is filled in, as other:0 and :0.0
	// show, while abcdef:1. stays because window 1 has two panes. Option names complete only after
	// the first word.
	const struct {
		const char *input;
		int type;
		const char *want;
	} cases[] = {
		{ "", STATUS_PROMPT_COMMAND, "" },
		{ "new-w", STATUS_PROMPT_COMMAND, "new-window " },
		{ "new", STATUS_PROMPT_COMMAND, "new" },
		{ "new-", STATUS_PROMPT_COMMAND, "new-" },
		{ "x status-pos", STATUS_PROMPT_COMMAND, "x status-position " },
		{ "status-pos", STATUS_PROMPT_COMMAND,
		    "status-pos" }, // options only after the first word
		{ "x even-h", STATUS_PROMPT_COMMAND, "x even-horizontal " },
		{ "x -tab", STATUS_PROMPT_COMMAND, "x -tabcdef:" },
		{ "x -t$1", STATUS_PROMPT_COMMAND, "x -t$1:" },
		{ "ot", STATUS_PROMPT_TARGET, "other:" },
		{ "abcdef:", STATUS_PROMPT_TARGET, "abcdef:" },
		{ "abcdef:1", STATUS_PROMPT_TARGET, "abcdef:1" },
		{ ":0", STATUS_PROMPT_TARGET, ":0" },
		{ "1", STATUS_PROMPT_WINDOW_TARGET, "1" },
		// A target after a separate flag, of the kind the command takes.
		{ "kill-session -t ab", STATUS_PROMPT_COMMAND, "kill-session -t abcdef" },
		{ "kill-session -t abcdef:", STATUS_PROMPT_COMMAND, "kill-session -t abcdef:" },
		{ "kill-session -t $1", STATUS_PROMPT_COMMAND, "kill-session -t $1" },
		{ "select-window -t ", STATUS_PROMPT_COMMAND, "select-window -t " },
		{ "select-window -t o", STATUS_PROMPT_COMMAND, "select-window -t other:" },
		{ "select-window -t other:", STATUS_PROMPT_COMMAND, "select-window -t other:0" },
		{ "select-window -t abcdef:1.", STATUS_PROMPT_COMMAND,
		    "select-window -t abcdef:1." },
		{ "select-pane -t abcdef:1", STATUS_PROMPT_COMMAND, "select-pane -t abcdef:1." },
		{ "select-pane -t abcdef:1.", STATUS_PROMPT_COMMAND, "select-pane -t abcdef:1." },
		{ "select-pane -t abcdef:1.1", STATUS_PROMPT_COMMAND, "select-pane -t abcdef:1.1" },
		{ "select-pane -t :0.", STATUS_PROMPT_COMMAND, "select-pane -t :0.0" },
		{ "select-pane -t $1:0.", STATUS_PROMPT_COMMAND, "select-pane -t $1:0.0" },
		{ "select-pane -dt oth", STATUS_PROMPT_COMMAND, "select-pane -dt other:" },
		{ "select-pane -tab", STATUS_PROMPT_COMMAND, "select-pane -tabcdef:" },
		{ "x; kill-session -t ot", STATUS_PROMPT_COMMAND, "x; kill-session -t other" },
		{ "set-option -s status-pos", STATUS_PROMPT_COMMAND,
		    "set-option -s status-position " },
		{ "set-option -t ot", STATUS_PROMPT_COMMAND, "set-option -t other:" },
		{ "x -t ot", STATUS_PROMPT_COMMAND, "x -t other:" },
	};
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.input);
		open(tc.input, 0, tc.type);
		// Tab completes, then Enter delivers the line as it stands.
		EXPECT_EQ(accept({ TAB }), tc.want);
	}
	status_prompt_set_command_names(nullptr);
	status_prompt_set_target_kind(nullptr);
}

} // namespace
