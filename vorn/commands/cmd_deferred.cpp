// Commands made later from a command's arguments or from text, and queued
// after a waiting item or on a client's queue.
#include <string>

#include "base/log.h"
#include "commands/arguments.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "model/client.h"

void
args_make_commands_prepare(deferred_commands *state, parsed_command *cmd, queue_item *item,
    unsigned index, const char *fallback, bool hold_item, bool format_first)
{
	const args_item *value = args_positional(cmd->arguments.get(), index);
	// A { } block is shared, not copied: the extra reference taken here is the one the handle in
	// state then owns.
	if (value != nullptr && value->kind == ARGS_ITEM_COMMANDS) {
		cmd_list_addref(value->commands.list);
		state->list.reset(value->commands.list);
		log_line("%s: cmdlist %p", __func__, (void *)value->commands.list);
	} else {
		// Otherwise the argument's text, or fallback when the index has no argument, is used;
		// having neither is fatal.
		const char *text;
		if (value != nullptr)
			text = args_item_text(value).c_str();
		else if (fallback != nullptr)
			text = fallback;
		else
			fatal_plain("argument out of range");
		// With format_first the text is expanded against the target before it is stored.
		state->text =
		    format_first ? cmdq_expand(item, queue_item_target(item), text) : text;
		log_line("%s: %s", __func__, state->text.c_str());
	}
	if (hold_item)
		state->item = item;
	state->file = cmd->file;
	state->line = cmd->line;
	// The target client gets a reference and the target is copied, so state stays usable after the
	// item moves on.
	state->c = queue_item_target_client(item);
	if (state->c != nullptr)
		client_ref(state->c);
	find_state_copy(&state->target, queue_item_target(item));
}

cmd_list_handle
args_commands_immediate(parsed_command *cmd, queue_item *item, unsigned index, bool format_first)
{
	deferred_commands state;
	// The item is not held and the state is released as soon as the list is made, so the commands
	// are built and returned at once.
	args_make_commands_prepare(&state, cmd, item, index, nullptr, false, format_first);
	std::string error;
	cmd_list_handle list = args_make_commands(&state, {}, &error);
	args_deferred_release(&state);
	// A null list means building failed; the reason is reported on the item and the null handle is
	// returned.
	if (list.list == nullptr)
		cmdq_error(item, "%s", error.c_str());
	return list;
}

static parse_status
parse_text_queue(const char *text, parse_request *pr, queue_item *after, client *c,
    queue_state *state, std::string *error)
{
	parse_outcome out = parse_commands_text(text, pr);
	// On a parse error nothing is queued and the status is returned, with the message copied out
	// only when error is given.
	if (out.status != PARSE_OK) {
		if (error != nullptr)
			*error = out.error;
		return out.status;
	}
	queue_item *batch = cmdq_get_command(out.commands.list, state);
	// With an item to follow, the batch runs right after it; otherwise it goes to the end of
	// client c's queue.
	if (after != nullptr)
		cmdq_insert_after(after, batch);
	else
		cmdq_append(c, batch);
	return PARSE_OK;
}

parse_status
parse_text_insert_after(
    const char *text, parse_request *pr, queue_item *after, queue_state *state, std::string *error)
{
	return parse_text_queue(text, pr, after, nullptr, state, error);
}

parse_status
parse_text_append(
    const char *text, parse_request *pr, client *c, queue_state *state, std::string *error)
{
	return parse_text_queue(text, pr, nullptr, c, state, error);
}
