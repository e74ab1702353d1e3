// Run operations of command-prompt (one or more prompts whose answers fill
// a command template) and of the prompt history commands.
#include "commands/cmd_prompt_exec.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/callback_arg.h"
#include "commands/arguments.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "format/format.h"
#include "format/status.h"
#include "model/client.h"

// One command-prompt while it is shown. The item waits for it unless it
// was started with -b or -i; it is held by the prompt and continued when
// the prompt goes.
struct prompt_run {
	// The command text in which each %N marker is replaced by the Nth answer.
	std::string templ;
	// One prompt per answer asked for. inputs holds the text prefilled for the prompt at the same
	// index and may be shorter than prompts.
	std::vector<std::string> prompts, inputs;
	// The answers collected so far, in prompt order, for the non-incremental modes.
	std::vector<std::string> answers;
	// Index of the prompt shown now, in both prompts and inputs.
	size_t current = 0;
	// At most one STATUS_PROMPT_* mode, chosen in cmd_command_prompt_exec.
	int flags = 0;
	queue_item *item = nullptr; // the waiting item, or null
};

// Splits text at commas.
static std::vector<std::string>
split_commas(const char *text)
{
	// Empty pieces are kept: "a,,b" gives "a", "", "b", and "" gives one empty string. On the last
	// piece comma is npos, so substr takes the rest of the text.
	std::vector<std::string> out;
	std::string s = text;
	size_t start = 0;
	for (;;) {
		size_t comma = s.find(',', start);
		out.push_back(s.substr(start, comma - start));
		if (comma == std::string::npos)
			break;
		start = comma + 1;
	}
	return out;
}

// The template with the answers for %1, %2, ... turned into commands,
// queued after the waiting item or on the client's queue.
static void
run_template(client *c, prompt_run *run, const std::vector<std::string> &answers)
{
	// Answer i replaces %(i+1), in order, so the first answer fills %1.
	std::string text = run->templ;
	for (size_t i = 0; i < answers.size(); i++)
		text = template_substitute(text, answers[i], (int)i + 1);
	parse_request pr;
	pr.c = c;
	pr.item = run->item;
	std::string error;
	parse_status st;
	// With a waiting item, the parsed commands go right after it, so they run before the rest of
	// its queue once it resumes. Without one they go to the end of the client's queue. A parse
	// failure is queued as an error item on the client's queue.
	if (run->item != nullptr)
		st = parse_text_insert_after(text.c_str(), &pr, run->item, nullptr, &error);
	else
		st = parse_text_append(text.c_str(), &pr, c, nullptr, &error);
	if (st == PARSE_FAILED)
		cmdq_append(c, queue_item_for_error(error.c_str()));
}

// Called with each input. Returns 1 while more input is wanted (the next prompt, or live
// incremental input) and 0 otherwise. A null text runs nothing.
static int
prompt_input(client *c, void *data, const char *text, bool done)
{
	prompt_run *run = static_cast<prompt_run *>(data);
	if (text == nullptr)
		return 0;
	// Incremental mode runs the template on every change with the current text as a temporary last
	// answer, which is never stored, and the final done call runs nothing.
	if (run->flags & STATUS_PROMPT_INCREMENTAL) {
		if (done)
			return 0;
		std::vector<std::string> answers = run->answers;
		answers.emplace_back(text);
		run_template(c, run, answers);
		return 1;
	}
	run->answers.emplace_back(text);
	// Moves on to the next prompt while any are left. Example: with -p "a,b", after the first
	// answer current becomes 1, and "b " is shown with inputs[1], or with empty text when -I gave
	// fewer inputs.
	if (++run->current < run->prompts.size()) {
		const std::string &input =
		    run->current < run->inputs.size() ? run->inputs[run->current] : "";
		status_prompt_replace(c, run->prompts[run->current].c_str(), input.c_str());
		return 1;
	}
	run_template(c, run, run->answers);
	return 0;
}

static void
prompt_free(void *data)
{
	// Takes back ownership of the run, which is freed when this function returns, and releases the
	// waiting item. queue_item_resume only clears its waiting flag, so the item's queue goes on at
	// its next cmdq_next pass.
	auto run = callback_arg_take<prompt_run>(data);
	if (run->item != nullptr)
		queue_item_resume(run->item);
}

exec_result
cmd_command_prompt_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	client *tc = queue_item_target_client(item);
	// Without a target client or a session, or while a prompt is already shown, the command
	// quietly does nothing and still succeeds.
	if (tc == nullptr || tc->session == nullptr || status_prompt_shown(tc))
		return EXEC_DONE;

	auto run = std::make_unique<prompt_run>();
	bool has_template = args_positional_count(a) != 0;
	// Without a template, the answer itself is run as a command, through "%1".
	run->templ = has_template ? args_item_text(args_positional(a, 0)) : "%1";
	if (args_flag_count(a, 'F') != 0)
		run->templ = cmdq_expand(item, queue_item_target(item), run->templ);

	const char *prompts = args_flag_text(a, 'p');
	if (prompts != nullptr) {
		for (std::string &p : split_commas(prompts))
			run->prompts.push_back(p + " ");
	} else if (has_template) {
		// The default prompt is the template's first word, cut at a space, tab or semicolon:
		// "kill-window -t %1" gives "(kill-window) ".
		std::string first = run->templ.substr(0, run->templ.find_first_of(" \t;"));
		run->prompts.push_back("(" + first + ") ");
	} else
		run->prompts.emplace_back(":");
	const char *inputs = args_flag_text(a, 'I');
	if (inputs != nullptr)
		run->inputs = split_commas(inputs);

	int type = STATUS_PROMPT_COMMAND;
	const char *type_name = args_flag_text(a, 'T');
	if (type_name != nullptr) {
		type = status_prompt_type_lookup(type_name);
		// An unknown -T fails before any prompt is shown, and the run is freed by its unique_ptr.
		if (type == STATUS_PROMPT_INVALID) {
			cmdq_error(item, "unknown type: %s", type_name);
			return EXEC_ERROR;
		}
	}
	// The modes are exclusive, chosen in order: -1 wins over -N, -N over -i, and -i over -k.
	if (args_flag_count(a, '1') != 0)
		run->flags = STATUS_PROMPT_SINGLE;
	else if (args_flag_count(a, 'N') != 0)
		run->flags = STATUS_PROMPT_NUMERIC;
	else if (args_flag_count(a, 'i') != 0)
		run->flags = STATUS_PROMPT_INCREMENTAL;
	else if (args_flag_count(a, 'k') != 0)
		run->flags = STATUS_PROMPT_KEY;
	// -b and -i never hold the item. Otherwise the item is stored, the command returns EXEC_WAIT,
	// and the item stays blocked until prompt_free resumes it.
	bool wait = args_flag_count(a, 'b') == 0 && args_flag_count(a, 'i') == 0;
	if (wait)
		run->item = item;

	// Copies are taken first because run is moved into callback_arg_give within the same call and
	// is empty afterwards.
	const std::string first_input = run->inputs.empty() ? "" : run->inputs[0];
	std::string first_prompt = run->prompts[0];
	int flags = run->flags;
	status_prompt_begin(tc, nullptr, nullptr, nullptr, first_prompt.c_str(),
	    first_input.c_str(), prompt_input, prompt_free, callback_arg_give(std::move(run)),
	    flags, type);
	return wait ? EXEC_WAIT : EXEC_DONE;
}

// The types -T names (all when absent); false after reporting a bad one.
static bool
history_types(queue_item *item, const args *a, int *first, int *last)
{
	const char *name = args_flag_text(a, 'T');
	*first = 0;
	*last = STATUS_PROMPT_TYPES - 1;
	// Without -T, every type from 0 to STATUS_PROMPT_TYPES - 1 is covered.
	if (name == nullptr)
		return true;
	int type = status_prompt_type_lookup(name);
	if (type == STATUS_PROMPT_INVALID) {
		cmdq_error(item, "invalid type: %s", name);
		return false;
	}
	*first = *last = type;
	return true;
}

exec_result
cmd_prompt_history_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	int first, last;
	if (!history_types(item, a, &first, &last))
		return EXEC_ERROR;
	// One exec serves both history commands, told apart by the entry's name.
	bool clear = strcmp(cmd->entry->name, "clear-prompt-history") == 0;
	for (int type = first; type <= last; type++) {
		if (clear) {
			status_history_clear(type);
			continue;
		}
		cmdq_print(item, "History for %s:\n", status_prompt_type_name(type));
		const std::vector<std::string> &h = status_history_entries(type);
		for (size_t i = 0; i < h.size(); i++)
			cmdq_print(item, "%d: %s", (int)i + 1, h[i].c_str());
		// A blank line after each type's listing separates the types.
		cmdq_print(item, "%s", "");
	}
	return EXEC_DONE;
}

void
cmd_prompt_command_names(std::vector<std::string> *out)
{
	for (size_t i = 0; i < command_table_size(); i++) {
		// Each alias is listed right after its command's name.
		out->emplace_back(command_table[i]->name);
		if (command_table[i]->alias != nullptr)
			out->emplace_back(command_table[i]->alias);
	}
}

status_target_kind
cmd_prompt_target_kind(const std::string &command, char flag)
{
	std::string name = command, expanded;
	// A command alias is followed to the first word of its expansion, which names the real
	// command.
	if (command_alias_expansion(name, &expanded))
		name = expanded.substr(0, expanded.find(' '));
	std::string cause;
	const command_entry *entry = command_lookup(name, &cause);
	if (entry == nullptr)
		return STATUS_TARGET_ANY;
	// The usage names what the flag's value is ("-t target-session",
	// "-s src-pane"), also for commands that resolve the value themselves.
	std::string usage = entry->usage, key = std::string("-") + flag + " ";
	// The key ends with a space, so only a flag written apart with its value matches. Example:
	// "[-t target-pane] [template]" with flag 't' leaves "target-pane", which ends in "-pane". A
	// flag such as -F with value "format" gives NONE, and so does a flag missing from the usage.
	size_t at = usage.find(key);
	if (at == std::string::npos)
		return STATUS_TARGET_NONE;
	std::string what = usage.substr(at + key.size());
	// The value ends at "]" or at a space, which also handles "[-t target-pane][-T title]", where
	// no space comes before the next bracket.
	what = what.substr(0, what.find_first_of("] "));
	auto ends = [&what](const std::string &tail) {
		return what.size() >= tail.size() &&
		    what.compare(what.size() - tail.size(), tail.size(), tail) == 0;
	};
	if (ends("-session"))
		return STATUS_TARGET_SESSION;
	if (ends("-window"))
		return STATUS_TARGET_WINDOW;
	// A value named just "pane", without a prefix, also means a pane.
	if (ends("-pane") || what == "pane")
		return STATUS_TARGET_PANE;
	return STATUS_TARGET_NONE;
}
