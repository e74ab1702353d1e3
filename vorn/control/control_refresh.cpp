// refresh-client -A, -B and -C for control clients.
#include "control/control_refresh.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "commands/arguments.h"
#include "control/control.h"
#include "model/client.h"
#include "model/resize.h"
#include "model/window.h"

// "%id:state": on, off, continue or pause. Anything else is skipped.
static void
pane_state(client *tc, const std::string &value)
{
	size_t colon = value.find(':');
	// A value without a leading '%' or without a colon is skipped without an error. For "%4:off"
	// the pane is looked up by "%4" and the state "off" mutes it.
	if (value.empty() || value[0] != '%' || colon == std::string::npos)
		return;
	window_pane *wp = pane_by_id_text(std::string_view(value).substr(0, colon));
	if (wp == nullptr)
		return;
	std::string state = value.substr(colon + 1);
	if (state == "on")
		control_unmute_pane(tc, wp);
	else if (state == "off")
		control_mute_pane(tc, wp);
	else if (state == "continue")
		control_resume_pane(tc, wp);
	else if (state == "pause")
		control_set_paused(tc, wp);
}

// A non-negative number after the first character, or false.
static bool
target_id(const std::string &what, uint32_t *id)
{
	// From one to ten digits after the prefix. Ten digits can still pass 32 bits, so "%4294967296"
	// fails the later check.
	if (what.size() < 2 || what.size() > 11)
		return false;
	unsigned long long n = 0;
	for (size_t i = 1; i < what.size(); i++) {
		if (what[i] < '0' || what[i] > '9')
			return false;
		n = n * 10 + (unsigned)(what[i] - '0');
	}
	if (n > UINT32_MAX)
		return false;
	*id = (uint32_t)n;
	return true;
}

// "name:what:format" subscribes; "name" alone unsubscribes.
static void
subscription(client *tc, const std::string &value)
{
	size_t first = value.find(':');
	// With no colon, the whole value is the name to drop.
	if (first == std::string::npos) {
		control_unsubscribe(tc, value.c_str());
		return;
	}
	size_t second = value.find(':', first + 1);
	// A single colon is neither form and is ignored.
	if (second == std::string::npos)
		return;
	std::string name = value.substr(0, first);
	std::string what = value.substr(first + 1, second - first - 1);
	std::string format = value.substr(second + 1);
	// The format is everything after the second colon, so it may hold colons. A target matching no
	// form, such as an empty one, "$1" or "%x", leaves a session subscription with id 0.
	control_sub_type type = CONTROL_SUB_SESSION;
	uint32_t id = 0;
	if (what == "%*")
		type = CONTROL_SUB_ALL_PANES;
	else if (what == "@*")
		type = CONTROL_SUB_ALL_WINDOWS;
	else if (!what.empty() && what[0] == '%' && target_id(what, &id))
		type = CONTROL_SUB_PANE;
	else if (!what.empty() && what[0] == '@' && target_id(what, &id))
		type = CONTROL_SUB_WINDOW;
	control_subscribe(tc, name.c_str(), type, id, format.c_str());
}

static bool
size_fits(unsigned w, unsigned h)
{
	return w >= 1 && w <= 10000 && h >= 1 && h <= 10000;
}

static exec_result
set_size(queue_item *item, client *tc, const char *size)
{
	unsigned w, h, id;
	char tail;
	// The trailing %c only fills on leftover text, so "@2:80x24" scans 3 items and is accepted,
	// while "@2:80x24z" scans 4 and reaches "bad size argument".
	if (sscanf(size, "@%u:%ux%u%c", &id, &w, &h, &tail) == 3) {
		if (!size_fits(w, h)) {
			cmdq_error(item, "size too small or too big");
			return EXEC_ERROR;
		}
		log_line("%s: client %s window @%u: size %ux%u", "cmd_refresh_client_update_offset",
		    tc->name.c_str(), id, w, h);
		client_window *cw = client_window_add(tc, id);
		cw->sx = w;
		cw->sy = h;
		tc->flags |= client_flag_window_size_set;
	} else if (sscanf(size, "@%u:%c", &id, &tail) == 1 && size[strlen(size) - 1] == ':') {
		log_line("%s: client %s window @%u: no size", "cmd_refresh_client_update_offset",
		    tc->name.c_str(), id);
		if (client_window *cw = client_window_find(tc, id)) {
			cw->sx = 0;
			cw->sy = 0;
		}
	} else if (sscanf(size, "%u,%u%c", &w, &h, &tail) == 2 ||
	    sscanf(size, "%ux%u%c", &w, &h, &tail) == 2) {
		if (!size_fits(w, h)) {
			cmdq_error(item, "size too small or too big");
			return EXEC_ERROR;
		}
		tc->control_sx = w;
		tc->control_sy = h;
		tc->flags |= client_flag_size_set;
	} else {
		cmdq_error(item, "bad size argument");
		return EXEC_ERROR;
	}
	// Sizes are recalculated only after a size was accepted; every error path returns before this.
	recalculate_all_sizes_now(true);
	return EXEC_DONE;
}

exec_result
control_refresh_client(queue_item *item, client *tc, const args *a)
{
	// Bad -A or -B values are skipped silently and are applied before -C, so a rejected -C size
	// still leaves them in effect.
	if (const auto *values = args_flag_items(a, 'A')) {
		for (const args_item &v : *values)
			pane_state(tc, args_item_text(&v));
	}
	if (const auto *values = args_flag_items(a, 'B')) {
		for (const args_item &v : *values)
			subscription(tc, args_item_text(&v));
	}
	if (const char *size = args_flag_text(a, 'C'))
		return set_size(item, tc, size);
	return EXEC_DONE;
}
