// Configuration loading.
#include "commands/cfg.h"

#include "model/environ.h"
#include "model/message_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/log.h"
#include "base/str_printf.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "format/status.h"
#include "model/client.h"
#include "model/session.h"
#include "model/window.h"

std::vector<std::string> config_file_list;
int config_quiet = 1;
client *cfg_client;
std::vector<std::string> cfg_causes;

// The item of the first client that waits for the start-up files.
static queue_item *held_item;
// Set by cfg_begin so the start-up files load only once per run; only cfg_reset clears it.
static bool begun;

void
cfg_reset()
{
	// Pointers are only dropped here: the held item is neither resumed nor freed, and cfg_loaded
	// goes back to false.
	begun = false;
	cfg_loaded = false;
	cfg_client = nullptr;
	cfg_causes.clear();
	held_item = nullptr;
}

void
cfg_record_error(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = string_vprintf(fmt, ap);
	va_end(ap);
	// Each cause is logged at once as well as kept, so it survives in the log even if it is never
	// shown.
	log_line("%s: %s", __func__, text.c_str());
	cfg_causes.push_back(std::move(text));
}

void
cfg_print_errors(queue_item *item)
{
	std::vector<std::string> causes;
	// Swapping empties cfg_causes before printing, so each cause is handled once and the global
	// list starts empty.
	causes.swap(cfg_causes);
	client *c = item != nullptr ? queue_item_client(item) : nullptr;
	const cmdq_output_ops *ops = cmdq_get_output();
	// With no causes the loop below does nothing. Without a client, or one with no session, a
	// control or dead client, or no status-message output, every cause goes through cmdq_print
	// instead.
	if (causes.empty() || c == nullptr || c->session == nullptr ||
	    (c->flags & (client_flag_control | client_flag_dead)) ||
	    ops->status_message == nullptr) {
		for (const std::string &cause : causes)
			cmdq_print(item, "%s", cause.c_str());
		return;
	}
	// An attached client: the first in its status line with how many more
	// there are, every one in the message log.
	std::string shown = causes[0];
	if (causes.size() > 1)
		shown += string_printf(" (and %zu more)", causes.size() - 1);
	ops->status_message(c, shown.c_str());
	// Starts at the second cause. With three causes the status line reads the first plus " (and 2
	// more)", and the log gets the other two.
	for (size_t i = 1; i < causes.size(); i++)
		record_server_message("%s message: %s", c->name.c_str(), causes[i].c_str());
}

void
cfg_show_errors(session *s)
{
	// With no session, no causes or no current window nothing is shown, and the causes stay in
	// cfg_causes.
	if (s == nullptr || cfg_causes.empty() || s->current_winlink == nullptr)
		return;
	window_pane *wp = s->current_winlink->win->active;
	std::vector<std::string> causes;
	causes.swap(cfg_causes);
	const cmdq_output_ops *ops = cmdq_get_output();
	// Listed in the pane, and kept in the log for servers nobody watches.
	for (const std::string &cause : causes) {
		if (ops->view_mode_line != nullptr && wp != nullptr)
			ops->view_mode_line(wp, cause.c_str());
		record_server_message("%s", cause.c_str());
	}
}

static int
queue_parsed(
    parse_outcome *out, const char *path, queue_item *item, int flags, queue_item **new_item)
{
	// A parse failure records the parser's error as a cause and queues nothing.
	if (out->status != PARSE_OK) {
		cfg_record_error("%s", out->error.c_str());
		return -1;
	}
	// Check-only parsing stops after a good parse: nothing is queued and *new_item is left
	// untouched.
	if (flags & PARSE_CHECK_ONLY)
		return 0;
	// A nested load inherits the calling item's state, and a top-level one starts from empty
	// state; either way current_file is set to path for the queued commands.
	queue_state_ptr state = item != nullptr ? queue_state_duplicate(item->state.get())
	                                        : queue_state_create(nullptr, nullptr, 0);
	queue_state_set_variable(state.get(), "current_file", "%s", path);
	queue_item *batch = cmdq_get_command(out->commands.list, state.get());
	// With an item, the batch goes right after it, so the loaded commands run before whatever
	// followed the item.
	queue_item *last =
	    item != nullptr ? cmdq_insert_after(item, batch) : cmdq_append(nullptr, batch);
	if (new_item != nullptr)
		*new_item = last;
	return 0;
}

static parse_request
request_for(const char *path, client *c, queue_item *item, int flags)
{
	parse_request pr;
	pr.flags = flags;
	pr.file = path;
	pr.line = 1;
	pr.item = item;
	pr.c = c;
	return pr;
}

int
cfg_load_path(const char *path, client *c, queue_item *item, int flags, queue_item **new_item)
{
	log_line("loading %s", path);
	FILE *f = fopen(path, "rb");
	if (f == nullptr) {
		// A missing file is silent only with PARSE_QUIET; any other open failure, or ENOENT
		// without that flag, is recorded as a cause.
		if (errno == ENOENT && (flags & PARSE_QUIET))
			return 0;
		cfg_record_error("%s: %s", path, strerror(errno));
		return -1;
	}
	// A directory opens but reads as nothing; it is not a configuration.
	struct stat sb;
	// If fstat itself fails, the file is parsed anyway.
	if (fstat(fileno(f), &sb) == 0 && S_ISDIR(sb.st_mode)) {
		fclose(f);
		cfg_record_error("%s: %s", path, strerror(EISDIR));
		return -1;
	}
	parse_request pr = request_for(path, c, item, flags);
	parse_outcome out = parse_commands_file(f, &pr);
	fclose(f);
	return queue_parsed(&out, path, item, flags, new_item);
}

int
cfg_load_text(std::string_view text, const char *path, client *c, queue_item *item, int flags,
    queue_item **new_item)
{
	parse_request pr = request_for(path, c, item, flags);
	parse_outcome out = parse_commands_buffer(text, &pr);
	return queue_parsed(&out, path, item, flags, new_item);
}

static exec_result
client_done(queue_item *, void *)
{
	// Keeps the first client's held item waiting until done has set cfg_loaded.
	return cfg_loaded ? EXEC_DONE : EXEC_WAIT;
}

static exec_result
done(queue_item *, void *)
{
	// A second run finds cfg_loaded set and returns, so the start-up work happens once.
	if (cfg_loaded)
		return EXEC_DONE;
	cfg_loaded = true;
	status_history_load();
	// Causes are shown in the first session in model order; with no session they stay in
	// cfg_causes.
	if (!model().sessions.empty() && !cfg_causes.empty())
		cfg_show_errors(model().sessions.begin()->second.get());
	if (held_item != nullptr) {
		// Resuming lets the first client's queued commands run now that the start-up commands
		// have.
		queue_item_resume(held_item);
		held_item = nullptr;
	}
	cfg_client = nullptr;
	return EXEC_DONE;
}

void
cfg_begin()
{
	if (begun)
		return;
	begun = true;
	// Only the first client in model().clients is held, by a waiting item appended to its own
	// queue.
	if (!model().clients.empty()) {
		cfg_client = model().clients.front().get();
		held_item = queue_item_for_callback("cfg_client_done", client_done, nullptr);
		cmdq_append(model().clients.front().get(), held_item);
	}
	// Each file loads with no client or item, so its commands go on the global queue in list
	// order; a failing file records a cause and the next one is still tried.
	for (const std::string &path : config_file_list)
		cfg_load_path(
		    path.c_str(), nullptr, nullptr, config_quiet ? PARSE_QUIET : 0, nullptr);
	// The done item is appended to the global queue after every batch queued above, so it runs
	// after the start-up commands.
	cmdq_append(nullptr, queue_item_for_callback("cfg_done", done, nullptr));
}
