// Run operations of display-message (a format expanded for the target and
// printed, or shown as a message on the target client's status line) and
// show-messages (the server's message log).
#include "commands/cmd_message_exec.h"

#include <climits>

#include "commands/arguments.h"
#include "commands/cmd_find.h"
#include "commands/cmd_pane_io_exec.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "format/format.h"
#include "format/status.h"
#include "model/client.h"
#include "model/job.h"
#include "model/message_log.h"
#include "terminal/tty.h"

// Used when neither -F nor an argument supplies a template. It is expanded by
// format_expand_text_time below.
static const char *const display_message_template =
    "[#{session_name}] #{window_index}:#{window_name}, current pane #{pane_index} - "
    "(%H:%M %d-%b-%y)";

// Callback for format_visit. The queue item arrives through arg.
static void
print_variable(const char *name, const char *value, void *arg)
{
	cmdq_print(static_cast<queue_item *>(arg), "%s=%s", name, value);
}

exec_result
cmd_display_message_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	client *tc = queue_item_target_client(item);

	if (args_flag_count(a, 'I') != 0) {
		if (target->wp == nullptr)
			return EXEC_DONE;
		std::string cause;
		// -I feeds the target pane from the client. -1 reports the cause as an error, 1 finishes
		// at once, and any other result leaves the item waiting.
		switch (pane_feed_from_client(target->wp, item, &cause)) {
		case -1:
			cmdq_error(item, "%s", cause.c_str());
			return EXEC_ERROR;
		case 1:
			return EXEC_DONE;
		default:
			return EXEC_WAIT;
		}
	}
	const char *templ = args_flag_text(a, 'F');
	// -F and a positional template exclude each other.
	if (templ != nullptr && args_positional_count(a) != 0) {
		cmdq_error(item, "only one of -F or argument must be given");
		return EXEC_ERROR;
	}
	// -1 means -d was not given and is passed on as the delay.
	int delay = -1;
	if (args_flag_count(a, 'd') != 0) {
		std::string cause;
		delay = (int)args_flag_number(a, 'd', 0, UINT_MAX, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "delay %s", cause.c_str());
			return EXEC_ERROR;
		}
	}
	if (args_positional_count(a) != 0)
		templ = args_positional_text(a, 0);
	if (templ == nullptr)
		templ = display_message_template;

	client *fc = tc;
	// Formats are expanded against a client attached to the target session. If the target client
	// is on another session or missing, the best client for that session is used.
	if (target->s != nullptr && (tc == nullptr || tc->session != target->s))
		fc = cmd_find_best_client(target->s);
	int flags = args_flag_count(a, 'v') != 0 ? FORMAT_VERBOSE : 0;
	format_context_ptr ft_owner = format_context_create(fc, item, 0, flags);
	format_context *ft = ft_owner.get();
	format_defaults(ft, fc, target->s, target->wl, target->wp);
	// -a prints every variable as name=value and skips the template.
	if (args_flag_count(a, 'a') != 0) {
		format_visit(ft, print_variable, item);
		return EXEC_DONE;
	}
	std::string text = format_expand_text_time(ft, templ);

	// With no client on the queue item, the text goes out through cmdq_error. -p, or a missing
	// target client, prints it. Otherwise it becomes a status message with the -d delay and -N.
	if (queue_item_client(item) == nullptr)
		cmdq_error(item, "%s", text.c_str());
	else if (args_flag_count(a, 'p') != 0 || tc == nullptr)
		cmdq_print(item, "%s", text.c_str());
	else
		status_message_show(tc, delay, false, args_flag_count(a, 'N') != 0, text.c_str());
	return EXEC_DONE;
}

exec_result
cmd_show_messages_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	bool terminals = args_flag_count(a, 'T') != 0;
	const char *named = args_flag_text(a, 't');
	// A -t that did not resolve to a client is looked up again only so that cmd_find_client
	// reports it.
	if (named != nullptr && queue_item_target_client(item) == nullptr) {
		cmd_find_client(item, named, false); // reports the client not found
		return EXEC_ERROR;
	}
	if (terminals) {
		client *only =
		    args_flag_text(a, 't') != nullptr ? queue_item_target_client(item) : nullptr;
		unsigned n = 0;
		// n counts only the terminals actually printed, so the numbers stay consecutive when
		// clients are skipped.
		for (const auto &c : model().clients) {
			if (c->tty == nullptr || c->tty->term == nullptr ||
			    (only != nullptr && c.get() != only))
				continue;
			const tty_description *term = c->tty->term;
			cmdq_print(item, "Terminal %u: %s for %s, flags=0x%x:", n++,
			    term->name.c_str(), c->name.c_str(), (unsigned)term->flags);
			for (unsigned i = 0; i < TTYC_COUNT; i++)
				cmdq_print(item, "%s", tty_cap_describe(term, i).c_str());
		}
	}
	if (args_flag_count(a, 'J') != 0) {
		for (const std::string &line : job_list_summary(terminals))
			cmdq_print(item, "%s", line.c_str());
	}
	// -T or -J replaces the message log rather than adding to it.
	if (terminals || args_flag_count(a, 'J') != 0)
		return EXEC_DONE;
	// Each log entry gets its own format context, and its time is shown through the t/p modifier.
	for (const server_message &m : server_messages) {
		format_context_ptr ft_owner = format_context_create(nullptr, item, 0, 0);
		format_context *ft = ft_owner.get();
		format_set_text(ft, "message_text", "%s", m.text.c_str());
		format_set_text(ft, "message_number", "%u", m.number);
		format_set_time(ft, "message_time", m.when.tv_sec);
		std::string line = format_expand_text(ft, "#{t/p:message_time}: #{message_text}");
		cmdq_print(item, "%s", line.c_str());
	}
	return EXEC_DONE;
}
