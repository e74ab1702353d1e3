// Which option set a command's flags or an option's name point at: the
// server, session, window or pane level, global or of the target, with the
// error for a target that is missing.
#include <string>
#include <string_view>

#include "base/str_printf.h"
#include "model/options.h"

// The set of a session, window or pane level, with the error for a missing one.
static options *
pick(options *set, const char *target, const char *what, std::string *cause)
{
	if (set != nullptr)
		return set;
	if (cause == nullptr)
		return nullptr;
	if (target != nullptr)
		*cause = string_printf("no such %s: %s", what, target);
	else
		*cause = string_printf("no current %s", what);
	return nullptr;
}

static int
pick_scope(options *set, int scope, options **oo)
{
	*oo = set;
	return set != nullptr ? scope : SCOPE_NONE;
}

int
options_target_by_flags(const options_target_request *req, options **oo, std::string *cause)
{
	*oo = nullptr;
	if (req->server)
		return pick_scope(global_server_options, SCOPE_SERVER, oo);
	if (req->pane)
		return pick_scope(pick(req->pane_set, req->target, "pane", cause), SCOPE_PANE, oo);
	if (req->window) {
		if (req->global)
			return pick_scope(global_window_options, SCOPE_WINDOW, oo);
		return pick_scope(
		    pick(req->window_set, req->target, "window", cause), SCOPE_WINDOW, oo);
	}
	if (req->global)
		return pick_scope(global_session_options, SCOPE_SESSION, oo);
	return pick_scope(pick(req->session_set, req->target, "session", cause), SCOPE_SESSION, oo);
}

int
options_target_by_name(
    const options_target_request *req, std::string_view name, options **oo, std::string *cause)
{
	*oo = nullptr;
	if (!name.empty() && name[0] == '@')
		return options_target_by_flags(req, oo, cause);

	const option_definition *oe = options_definition_find(name);
	if (oe == nullptr) {
		if (cause != nullptr)
			*cause =
			    string_printf("unknown option: %.*s", (int)name.size(), name.data());
		return SCOPE_NONE;
	}
	if (oe->scope & SCOPE_SERVER)
		return pick_scope(global_server_options, SCOPE_SERVER, oo);
	if (oe->scope & SCOPE_SESSION) {
		if (req->global)
			return pick_scope(global_session_options, SCOPE_SESSION, oo);
		return pick_scope(
		    pick(req->session_set, req->target, "session", cause), SCOPE_SESSION, oo);
	}
	if ((oe->scope & SCOPE_PANE) && req->pane)
		return pick_scope(pick(req->pane_set, req->target, "pane", cause), SCOPE_PANE, oo);
	if (req->global)
		return pick_scope(global_window_options, SCOPE_WINDOW, oo);
	return pick_scope(pick(req->window_set, req->target, "window", cause), SCOPE_WINDOW, oo);
}
