// The command queue: order, waiting, errors that drop a group, hooks,
// guards and where output goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/cfg.h"
#include "model/environ.h"
#include "model/message_log.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "commands/notify_hooks.h"
#include "model/options.h"
#include "model/session.h"
#include "object_fixture.h"

namespace {

// Each line recorded by record_exec, in the order commands ran; cleared in SetUp so every test
// starts empty.
std::vector<std::string> ran;
// Counts EXEC_WAIT returns, while last_waiting keeps the item that returned one so a test can
// resume it.
int wait_count;
queue_item *last_waiting;

// Records its first argument, or "hook:" and the hook variables when run
// by a hook.
exec_result
record_exec(parsed_command *cmd, queue_item *item)
{
	// Positional 0 is the word push placed after the flags; "-" is recorded when there is none.
	const char *word = args_positional_text(cmd->arguments.get(), 0);
	std::string line = word != nullptr ? word : "-";
	// Items started by a hook carry STATE_NO_HOOKS, which is how a hook run is told apart; its
	// variables are then appended as key=value in the order queue_item_add_variables gives them.
	if (queue_item_state_flags(item) & STATE_NO_HOOKS) {
		std::vector<std::pair<std::string, std::string>> vars;
		queue_item_add_variables(item, &vars);
		for (auto &[k, v] : vars)
			line += " " + k + "=" + v;
	}
	ran.push_back(line);
	// Reports through cmdq_error and returns EXEC_ERROR, which drops the rest of this command's
	// group.
	if (line == "fail") {
		cmdq_error(item, "failed on purpose");
		return EXEC_ERROR;
	}
	// EXEC_WAIT stops this item's queue until someone calls queue_item_resume on it.
	if (line == "wait") {
		wait_count++;
		last_waiting = item;
		return EXEC_WAIT;
	}
	// Where this text lands depends on the client, as the output tests check.
	if (line == "print")
		cmdq_print(item, "printed %d", 42);
	return EXEC_DONE;
}

// Named after a command that has an after-hook option.
const command_entry record_entry = {
	.name = "list-keys",
	.alias = nullptr,
	.args = { "dt:x:", 0, 1, nullptr },
	.usage = "",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = record_exec,
};

// Builds one list-keys command from the words, parsed with record_entry's spec "dt:x:" (flag d,
// flags t and x taking values, at most one positional), and appends it with an explicit group
// number.
void
push(cmd_list *list, std::vector<std::string> words, unsigned group)
{
	words.insert(words.begin(), "list-keys");
	std::vector<args_item> values = args_items_from_argv(words);
	std::string cause;
	auto cmd = std::make_unique<parsed_command>();
	cmd->entry = &record_entry;
	cmd->arguments = args_parse(&record_entry.args, values, &cause);
	// A fatal assertion in this helper returns only from push, not from the test that called it.
	ASSERT_NE(cmd->arguments, nullptr) << cause;
	cmd_list_push(list, std::move(cmd));
	// The group is set after the push; commands that share a group are dropped together when one
	// fails.
	list->commands.back()->group = group;
}

// A list of recording commands: each inner vector is one group.
cmd_list *
make_list(std::vector<std::vector<std::string>> groups)
{
	// The list is released from its owner here and its reference is dropped by queue_list once it
	// is queued.
	cmd_list *list = cmd_list_create().release();
	// Static, so groups from separate make_list calls never share a number, and it starts well
	// above the small groups tests pass to push directly.
	static unsigned group = 1000;
	for (auto &g : groups) {
		for (auto &word : g)
			push(list, { word }, group);
		group++;
	}
	return list;
}

void
queue_list(client *c, cmd_list *list, queue_state *state = nullptr)
{
	// The caller's reference is released right after the item is queued.
	cmdq_append(c, cmdq_get_command(list, state));
	cmd_list_unref(list);
}

// Each test gets session "main" with window "first" at index 0 and a cleared recorder.
struct queue_test : object_fixture {
	session *s = nullptr;
	void
	SetUp() override
	{
		object_fixture::SetUp();
		ran.clear();
		wait_count = 0;
		s = add_session("main", 10);
		add_window(s, 0, "first", 1);
	}
};

TEST_F(queue_test, items_run_in_order_and_an_error_drops_its_group)
{
	client *c = add_client("c", nullptr, 1);
	// Groups 1000 {a, fail, b} and 1001 {c}: the failure drops b only, and the next list's d still
	// runs.
	queue_list(c, make_list({ { "a", "fail", "b" }, { "c" } }));
	queue_list(c, make_list({ { "d" } }));
	EXPECT_EQ(cmdq_next(c), 4u); // a, fail, c, d: b never fires
	EXPECT_EQ(ran, (std::vector<std::string>{ "a", "fail", "c", "d" }));
	EXPECT_EQ(output, (std::vector<std::string>{ "error: failed on purpose" }));
	// This client has no session, so an error sets its exit value to 1.
	EXPECT_EQ(c->exit_value, 1);
	EXPECT_FALSE(cmdq_any_pending());
}

// Points every command of a hook option's items at the recording entry.
void
record_hook(options *oo, const char *name, std::vector<const char *> lines)
{
	// The option is looked up on this set alone and created blank when absent, so the hook belongs
	// to exactly these options; then every parsed command is pointed at record_entry so its runs
	// are recorded.
	options_entry *o = options_lookup_local(oo, name);
	if (o == nullptr)
		o = options_insert_blank(oo, options_definition_find(name));
	std::string cause;
	for (unsigned i = 0; i < lines.size(); i++)
		ASSERT_TRUE(options_list_put(o, i, lines[i], false, &cause)) << cause;
	for (options_array_item *a = options_list_first(o); a != nullptr; a = options_list_next(a))
		for (auto &cmd : options_list_item_commands(a)->commands)
			cmd->entry = &record_entry;
}

TEST_F(queue_test, events_run_their_hooks_in_order_after_the_command)
{
	// Session hooks win over global ones; the window's set is a fallback;
	// an event raised by an item that runs no hooks is dropped.
	record_hook(global_session_options, "window-linked", { "list-keys linked" });
	record_hook(s->oo, "session-renamed", { "list-keys renamed1", "list-keys renamed2" });
	window *w = s->windows.at(0)->win;
	record_hook(w->oo, "window-renamed", { "list-keys window" });
	client *c = add_client("c", s, 1);
	cmd_list *list = cmd_list_create().release();
	push(list, { "first" }, 1);
	queue_list(c, list);
	// These calls only queue the hook commands; nothing fires until the queues are drained below.
	notify_session("session-renamed", s);
	notify_session_window("window-linked", s, w);
	notify_window("window-renamed", w);
	notify_window("window-layout-changed", w); // no hook set: nothing runs
	// This callback raises window-renamed from an item whose state has STATE_NO_HOOKS, so that
	// event adds no "window" line.
	queue_item *quiet = queue_item_for_callback(
	    "quiet",
	    [](queue_item *, void *data) {
		    notify_window("window-renamed", static_cast<window *>(data));
		    return EXEC_DONE;
	    },
	    w);
	quiet->state->flags |= STATE_NO_HOOKS;
	cmdq_append(c, quiet);
	// Hook items may land on the client queue or the global one, so both are drained until neither
	// fires anything.
	while (cmdq_next(c) + cmdq_next(nullptr) != 0) {
	}
	// Session ids are written with $ and window ids with @, as the hook variables carry them.
	char ids[64];
	snprintf(ids, sizeof ids, "hook_session=$%u hook_session_name=main", s->id);
	std::string session_vars = ids;
	snprintf(ids, sizeof ids, "hook_window=@%u hook_window_name=first", w->id);
	std::string window_vars = ids;
	// The queued command runs first, then the hooks in the order their events were raised, each
	// with its hook's variables.
	EXPECT_EQ(ran,
	    (std::vector<std::string>{
	        "first",
	        "renamed1 command=list-keys hook=session-renamed " + session_vars,
	        "renamed2 command=list-keys hook=session-renamed " + session_vars,
	        "linked command=list-keys hook=window-linked " + session_vars + " " + window_vars,
	        "window command=list-keys hook=window-renamed " + window_vars,
	    }));
}

TEST_F(queue_test, separators_decide_the_group)
{
	// One line: the second command belongs to the failed group. Two
	// lines: it runs (and fails on its own).
	const char *texts[] = { "new-window -t nosuch ; split-window -l x",
		"new-window -t nosuch\nsplit-window -l x" };
	std::vector<std::vector<std::string>> causes;
	for (const char *text : texts) {
		cfg_causes.clear();
		// The text is parsed and queued on the global queue; the causes gather while that queue is
		// drained.
		ASSERT_EQ(cfg_load_text(text, "t.conf", nullptr, nullptr, 0, nullptr), 0);
		while (cmdq_next(nullptr) != 0) {
		}
		causes.push_back(cfg_causes);
	}
	EXPECT_EQ(causes[0], (std::vector<std::string>{ "t.conf:1: can't find window: nosuch" }));
	EXPECT_EQ(causes[1],
	    (std::vector<std::string>{
	        "t.conf:1: can't find window: nosuch", "t.conf:2: lines invalid" }));
}

TEST_F(queue_test, a_waiting_item_holds_only_its_own_queue)
{
	client *c = add_client("c", nullptr, 1);
	queue_list(c, make_list({ { "wait" }, { "after" } }));
	queue_list(nullptr, make_list({ { "global" } }));
	// The waiting item ran, as ran shows, but cmdq_next returns 0 for it.
	EXPECT_EQ(cmdq_next(c), 0u);
	EXPECT_EQ(cmdq_next(c), 0u); // still waiting: nothing fires twice
	// The global queue is not held by c's waiting item.
	EXPECT_EQ(cmdq_next(nullptr), 1u);
	EXPECT_EQ(ran, (std::vector<std::string>{ "wait", "global" }));
	// Between cmdq_next calls no item of c counts as running.
	EXPECT_EQ(queue_running_item(c), nullptr);

	// Whoever holds the item continues it; it is removed, not fired again.
	queue_item *held = nullptr;
	// Stores whatever item is running on its own client's queue; for an item on the global queue
	// that is the probe itself.
	struct finder {
		static exec_result
		run(queue_item *item, void *data)
		{
			*static_cast<queue_item **>(data) =
			    queue_running_item(queue_item_client(item));
			return EXEC_DONE;
		}
	};
	queue_item *probe = queue_item_for_callback("probe", finder::run, &held);
	cmdq_append(nullptr, probe);
	cmdq_next(nullptr);
	EXPECT_EQ(held, probe); // the running item is the one asking
	EXPECT_EQ(wait_count, 1);
	// c's queue still holds the waiting item and "after".
	EXPECT_TRUE(cmdq_any_pending());
	// After the resume the next cmdq_next(c) removes the held item and fires only "after", so
	// wait_count stays 1.
	queue_item_resume(last_waiting);
	EXPECT_EQ(cmdq_next(c), 1u);
	EXPECT_EQ(ran, (std::vector<std::string>{ "wait", "global", "after" }));
	EXPECT_EQ(wait_count, 1);
}

TEST_F(queue_test, resume_continues_the_queue)
{
	struct waiter {
		static exec_result
		run(queue_item *item, void *data)
		{
			*static_cast<queue_item **>(data) = item;
			ran.push_back("callback");
			return EXEC_WAIT;
		}
	};
	client *c = add_client("c", nullptr, 1);
	queue_item *held = nullptr;
	// The callback waits on its first run, so "next" queued behind it is held until the resume.
	cmdq_append(c, queue_item_for_callback("waiter", waiter::run, &held));
	queue_list(c, make_list({ { "next" } }));
	EXPECT_EQ(cmdq_next(c), 0u);
	ASSERT_NE(held, nullptr);
	queue_item_resume(held);
	EXPECT_EQ(cmdq_next(c), 1u);
	EXPECT_EQ(ran, (std::vector<std::string>{ "callback", "next" }));
}

TEST_F(queue_test, empty_list_still_runs_one_item)
{
	client *c = add_client("c", nullptr, 1);
	cmd_list *empty = cmd_list_create().release();
	queue_item *item = cmdq_get_command(empty, nullptr);
	// rfind with position 0 tests that the name starts with the prefix.
	EXPECT_EQ(std::string(queue_item_name(item)).rfind("[cmdq_empty_command/", 0), 0u);
	cmdq_append(c, item);
	cmd_list_unref(empty);
	// An empty list still gives one item, and it counts as one fired item.
	EXPECT_EQ(cmdq_next(c), 1u);
	EXPECT_FALSE(cmdq_any_pending());
}

TEST_F(queue_test, after_hooks_run_next_with_their_variables_and_run_no_hooks)
{
	options_entry *o = options_lookup(global_session_options, "after-list-keys");
	ASSERT_NE(o, nullptr);
	std::string cause;
	// Two hook entries, so each list-keys is followed by two hook runs before the next command in
	// the list.
	ASSERT_TRUE(options_list_put(o, 0, "list-keys hooked", false, &cause)) << cause;
	ASSERT_TRUE(options_list_put(o, 1, "list-keys again", false, &cause)) << cause;
	// Point the hook's commands at the recording entry.
	for (options_array_item *a = options_list_first(o); a != nullptr; a = options_list_next(a))
		for (auto &cmd : options_list_item_commands(a)->commands)
			cmd->entry = &record_entry;

	client *c = add_client("c", s, 1);
	cmd_list *list = cmd_list_create().release();
	// Both commands share group 7; d records as 1, t and x record their last value plus one
	// indexed variable per use, e.g. x gives hook_flag_x=2, hook_flag_x_0=1 and hook_flag_x_1=2.
	push(list, { "-d", "-t", "main", "-x", "1", "-x", "2", "first" }, 7);
	push(list, { "second" }, 7);
	queue_list(c, list);
	while (cmdq_next(c) != 0) {
	}
	const std::string vars = " command=list-keys hook=after-list-keys"
	                         " hook_argument_0=first"
	                         " hook_arguments=-d -t main -x 1 -x 2 first"
	                         " hook_flag_d=1 hook_flag_t=main hook_flag_t_0=main"
	                         " hook_flag_x=2 hook_flag_x_0=1 hook_flag_x_1=2";
	const std::string vars2 = " command=list-keys hook=after-list-keys hook_argument_0=second"
	                          " hook_arguments=second";
	// The hook's own list-keys commands run under STATE_NO_HOOKS, so they do not start
	// after-list-keys again.
	EXPECT_EQ(ran,
	    (std::vector<std::string>{ "first", "hooked" + vars, "again" + vars, "second",
	        "hooked" + vars2, "again" + vars2 }));
}

TEST_F(queue_test, no_hooks_after_a_failed_command)
{
	options_entry *o = options_lookup(global_session_options, "after-list-keys");
	std::string cause;
	ASSERT_TRUE(options_list_put(o, 0, "list-keys hooked", false, &cause)) << cause;
	for (auto &cmd : options_list_item_commands(options_list_first(o))->commands)
		cmd->entry = &record_entry;
	queue_list(nullptr, make_list({ { "fail" } }));
	cmdq_next(nullptr);
	// A command that ended in EXEC_ERROR gets no after-hook run.
	EXPECT_EQ(ran, (std::vector<std::string>{ "fail" }));
}

TEST_F(queue_test, output_goes_where_the_client_is)
{
	client *attached = add_client("att", s, 1);
	client *plain = add_client("plain", nullptr, 1);
	client *control = add_client("ctl", nullptr, 1);
	control->flags |= client_flag_control;

	// An attached client sees output in its view and errors as a status message, and its exit
	// value stays 0.
	queue_list(attached, make_list({ { "print" }, { "fail" } }));
	cmdq_next(attached);
	EXPECT_EQ(
	    output, (std::vector<std::string>{ "view: printed 42", "status: Failed on purpose" }));
	EXPECT_EQ(attached->exit_value, 0);

	output.clear();
	// A client with no session gets print: and error: lines, exit value 1 and an entry in the
	// server message log prefixed with its name.
	queue_list(plain, make_list({ { "print" }, { "fail" } }));
	cmdq_next(plain);
	EXPECT_EQ(
	    output, (std::vector<std::string>{ "print: printed 42", "error: failed on purpose" }));
	EXPECT_EQ(plain->exit_value, 1);
	EXPECT_EQ(server_messages.back().text, "plain message: failed on purpose");

	// A control client gets guards around each command's output.
	output.clear();
	// Both the client flag and a STATE_FROM_CONTROL queue state are set for this client's items.
	queue_list(control, make_list({ { "print" }, { "fail" } }),
	    queue_state_create(nullptr, nullptr, STATE_FROM_CONTROL).get());
	cmdq_next(control);
	ASSERT_EQ(output.size(), 6u);
	// Accepts a line that starts with "guard: %" and the word and ends in " 1"; the number in
	// between is not fixed.
	auto guard = [](const std::string &line, const char *word) {
		return line.rfind(std::string("guard: %") + word + " ", 0) == 0 &&
		    line.size() > 2 && line.substr(line.size() - 2) == " 1";
	};
	EXPECT_TRUE(guard(output[0], "begin")) << output[0];
	EXPECT_EQ(output[1], "control: printed 42");
	EXPECT_TRUE(guard(output[2], "end")) << output[2];
	EXPECT_TRUE(guard(output[3], "begin")) << output[3];
	EXPECT_EQ(output[4], "control: failed on purpose");
	// A failing command's output is closed by an error guard instead of an end guard.
	EXPECT_TRUE(guard(output[5], "error")) << output[5];
	// begin and end of one command carry the same number.
	EXPECT_EQ(
	    output[0].substr(output[0].find(' ', 14)), output[2].substr(output[2].find(' ', 12)));
}

TEST_F(queue_test, output_without_a_client)
{
	// With no client at all, prints vanish and errors become causes with
	// the command's file and line.
	cmd_list *list = make_list({ { "print" }, { "fail" } });
	// Only the failing command gets a file and line, and they prefix its cause.
	list->commands[1]->file = "x.conf";
	list->commands[1]->line = 7;
	queue_list(nullptr, list);
	cmdq_next(nullptr);
	EXPECT_TRUE(output.empty());
	EXPECT_EQ(cfg_causes, (std::vector<std::string>{ "x.conf:7: failed on purpose" }));

	// A command on the global queue borrows the best attached client.
	cfg_causes.clear();
	// Once a client is attached, the global queue's error is shown on it instead.
	add_client("att", s, 1);
	queue_list(nullptr, make_list({ { "fail" } }));
	cmdq_next(nullptr);
	// The error goes to the status line like an attached client's own, and no cause is recorded.
	EXPECT_EQ(output, (std::vector<std::string>{ "status: Failed on purpose" }));
	EXPECT_TRUE(cfg_causes.empty());
}

TEST_F(queue_test, error_items_and_the_message_log)
{
	client *c = add_client("c", nullptr, 1);
	// The item's text is printed as an error on its client.
	cmdq_append(c, queue_item_for_error("bad words"));
	cmdq_next(c);
	EXPECT_EQ(output, (std::vector<std::string>{ "error: bad words" }));

	// Once cfg_loaded is set, each command run is logged, prefixed with the client's name when it
	// has one.
	cfg_loaded = true;
	queue_list(c, make_list({ { "logged" } }));
	cmdq_next(c);
	EXPECT_EQ(server_messages.back().text, "c command: list-keys logged");
	queue_list(nullptr, make_list({ { "logged" } }));
	cmdq_next(nullptr);
	EXPECT_EQ(server_messages.back().text, "command: list-keys logged");
}

TEST_F(queue_test, queue_of_a_lost_client_drains)
{
	client *c = add_client("c", nullptr, 1);
	queue_list(c, make_list({ { "x" }, { "y" } }));
	// Two queued items raise the count to 3; after both ran it is back to 1.
	EXPECT_EQ(c->references, 3);
	// The record leaves the client list but is kept until its items ran.
	std::unique_ptr<client> owned = std::move(model().clients.back());
	model().clients.pop_back();
	cmdq_next_all();
	EXPECT_EQ(ran, (std::vector<std::string>{ "x", "y" }));
	EXPECT_EQ(owned->references, 1);
	EXPECT_FALSE(cmdq_any_pending());
}

} // namespace

namespace {

exec_result
count_output(queue_item *, void *data)
{
	auto *io = static_cast<std::pair<std::vector<std::string> *, size_t> *>(data);
	// Records how many output lines existed when this marker ran, so the test can tell what came
	// before it.
	io->second = io->first->size();
	return EXEC_DONE;
}

// Input text plus the status and error insert_text fills in; the status starts as failed so an
// unrun callback shows up as a failure.
struct text_io {
	const char *text;
	parse_status status = PARSE_FAILED;
	std::string error;
};

exec_result
insert_text(queue_item *item, void *data)
{
	text_io *io = static_cast<text_io *>(data);
	parse_request pr;
	// Parses the text and queues the result right after the running item, ahead of items that were
	// already behind it.
	io->status = parse_text_insert_after(io->text, &pr, item, nullptr, &io->error);
	return EXEC_DONE;
}

TEST_F(queue_test, parsed_text_runs_right_after_its_item)
{
	client *c = add_client("c", nullptr, 1);
	// One line, so both commands share a group and the first error drops the second.
	text_io good{ "list-keys -T nosuch ; list-keys -T nosuch", PARSE_FAILED, {} };
	text_io bad{ "list-keys {", PARSE_FAILED, {} };
	std::pair<std::vector<std::string> *, size_t> seen{ &output, 99 };
	cmdq_append(c, queue_item_for_callback("insert", insert_text, &good));
	cmdq_append(c, queue_item_for_callback("insert", insert_text, &bad));
	cmdq_append(c, queue_item_for_callback("marker", count_output, &seen));
	cmdq_next(c);
	EXPECT_EQ(good.status, PARSE_OK);
	EXPECT_EQ(bad.status, PARSE_FAILED);
	EXPECT_EQ(bad.error, "syntax error");
	// One error from the inserted group (its second command was dropped),
	// before the marker queued earlier ran.
	EXPECT_EQ(seen.second, 1u);
	EXPECT_EQ(output, (std::vector<std::string>{ "error: table nosuch doesn't exist" }));

	output.clear();
	parse_request pr;
	// parse_text_append queues at the end of c's queue instead; its one command fires and prints
	// one error.
	EXPECT_EQ(parse_text_append("list-keys -T nosuch", &pr, c, nullptr, nullptr), PARSE_OK);
	EXPECT_EQ(cmdq_next(c), 1u);
	EXPECT_EQ(output.size(), 1u);
}

// Expands only "#{cmd}", into a list-keys whose -T value tells whether the target is valid; any
// other text comes back as it is, and it never reports failure.
bool
test_expander(queue_item *, const find_state *target, const std::string &text, std::string *out)
{
	*out = text == "#{cmd}"
	    ? "list-keys -T " + std::string(find_state_is_valid(target) ? "valid" : "none")
	    : text;
	return true;
}

// What immediate_exec saw on its last run; reset before each word.
struct immediate_io {
	int runs = 0;
	std::string made;
	bool failed = false;
};

immediate_io immediate;

exec_result
immediate_exec(parsed_command *cmd, queue_item *item)
{
	immediate.runs++;
	// Positional 0 is turned into a command list at run time, after expansion; a null result means
	// the text did not parse.
	cmd_list *list = args_commands_immediate(cmd, item, 0, true).release();
	if (list == nullptr) {
		immediate.failed = true;
		return EXEC_ERROR;
	}
	immediate.made = cmd_list_to_text(list, false);
	cmd_list_unref(list);
	return EXEC_DONE;
}

// Takes exactly one positional and no flags.
const command_entry immediate_entry = {
	.name = "immediate",
	.alias = nullptr,
	.args = { "", 1, 1, nullptr },
	.usage = "",
	.source = {},
	.target = {},
	.flags = 0,
	.exec = immediate_exec,
};

TEST_F(queue_test, arguments_made_into_commands_now)
{
	// The expander is installed only for this test and cleared again before its checks.
	cmdq_set_expander(test_expander);
	client *c = add_client("c", s, 1);
	std::vector<std::string> made;
	for (const char *word : { "#{cmd}", "list-keys {" }) {
		immediate = {};
		cmd_list *list = cmd_list_create().release();
		std::vector<std::string> words{ "immediate", word };
		std::vector<args_item> values = args_items_from_argv(words);
		std::string cause;
		auto cmd = std::make_unique<parsed_command>();
		cmd->entry = &immediate_entry;
		cmd->arguments = args_parse(&immediate_entry.args, values, &cause);
		cmd_list_push(list, std::move(cmd));
		queue_list(c, list);
		cmdq_next(c);
		EXPECT_EQ(immediate.runs, 1);
		made.push_back(immediate.failed ? "failed" : immediate.made);
	}
	cmdq_set_expander(nullptr);
	// The first word expanded against the item's target; the second failed
	// to parse and was reported on the item.
	EXPECT_EQ(made, (std::vector<std::string>{ "list-keys -T valid", "failed" }));
	// c is attached, so the parse failure shows as a status message.
	EXPECT_EQ(output, (std::vector<std::string>{ "status: Syntax error" }));
}

} // namespace
