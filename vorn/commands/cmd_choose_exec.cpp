// choose-tree, find-window, choose-buffer and choose-client: the choose
// modes on the target pane.
#include "commands/cmd_choose_exec.h"

#include "base/str_printf.h"
#include "commands/arguments.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "model/client.h"
#include "model/paste.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/buffer_mode.h"
#include "modes/client_mode.h"
#include "modes/tree_mode.h"

static exec_result
enter_mode(parsed_command *cmd, queue_item *item, const window_mode *mode)
{
	find_state *target = queue_item_target(item);
	// A target without a pane makes the command a silent no-op; otherwise the parsed arguments go
	// to the mode unchanged.
	if (target->wp == nullptr)
		return EXEC_DONE;
	pane_push_mode(target->wp, nullptr, mode, target, cmd->arguments.get());
	return EXEC_DONE;
}

exec_result
cmd_choose_tree_exec(parsed_command *cmd, queue_item *item)
{
	return enter_mode(cmd, item, &tree_mode_table);
}

// Nothing to choose from: no paste buffers.
exec_result
cmd_choose_buffer_exec(parsed_command *cmd, queue_item *item)
{
	if (buffers_walk(nullptr) == nullptr)
		return EXEC_DONE;
	return enter_mode(cmd, item, &buffer_mode_table);
}

// Nothing to choose from: no attached clients.
exec_result
cmd_choose_client_exec(parsed_command *cmd, queue_item *item)
{
	if (attached_client_count() == 0)
		return EXEC_DONE;
	return enter_mode(cmd, item, &client_mode_table);
}

// The filter for the match string: content, window name and pane title as
// the flags choose (all three without any).
static std::string
find_window_filter(const args *a, const char *match)
{
	bool content = args_flag_count(a, 'C') != 0;
	bool name = args_flag_count(a, 'N') != 0;
	bool title = args_flag_count(a, 'T') != 0;
	if (!content && !name && !title)
		content = name = title = true;
	const char *mod;
	bool regex = args_flag_count(a, 'r') != 0, icase = args_flag_count(a, 'i') != 0;
	// -r and -i pick the match modifier: with both, matching "foo" by window name becomes
	// #{m/ri:*foo*,#{window_name}}.
	if (regex && icase)
		mod = "/ri";
	else if (regex)
		mod = "/r";
	else if (icase)
		mod = "/i";
	else
		mod = "";
	// Content is matched with C, while name and title are matched with m wrapped in * so the match
	// string can occur anywhere in them.
	std::string c = string_printf("#{C%s:%s}", mod, match);
	std::string n = string_printf("#{m%s:*%s*,#{window_name}}", mod, match);
	std::string t = string_printf("#{m%s:*%s*,#{pane_title}}", mod, match);
	// Two or three chosen parts are joined with nested || so a match in any one of them is enough.
	if (content && name && title)
		return "#{||:" + c + ",#{||:" + n + "," + t + "}}";
	if (content && name)
		return "#{||:" + c + "," + n + "}";
	if (content && title)
		return "#{||:" + c + "," + t + "}";
	if (name && title)
		return "#{||:" + n + "," + t + "}";
	if (content)
		return c;
	if (name)
		return n;
	return t;
}

exec_result
cmd_find_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	if (target->wp == nullptr)
		return EXEC_DONE;
	const char *match = args_positional_text(a, 0);
	// A missing match string is treated as empty.
	std::string filter = find_window_filter(a, match != nullptr ? match : "");
	// Tree mode gets fresh arguments holding only -f with the built filter and -Z when given, not
	// find-window's own flags.
	std::unique_ptr<args> tree_args = args_new_empty();
	args_item value = args_item_from_string(filter);
	args_add_flag(tree_args.get(), 'f', &value);
	if (args_flag_count(a, 'Z') != 0)
		args_add_flag(tree_args.get(), 'Z', nullptr);
	pane_push_mode(target->wp, nullptr, &tree_mode_table, target, tree_args.get());
	return EXEC_DONE;
}
