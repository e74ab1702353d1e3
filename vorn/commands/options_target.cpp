// The option commands' choice of a set, from their parsed flags and the
// resolved target.
#include "commands/arguments.h"
#include "commands/find_state.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"

options_target_request
options_target_from_command(const args *a, bool window_command, const find_state *fs)
{
	// Gathers the scope flags and the option sets of the resolved target; a set the target lacks
	// stays as the request's default. A window command always asks for window options, even
	// without -w.
	options_target_request req;
	req.global = args_flag_count(a, 'g') != 0;
	req.server = args_flag_count(a, 's') != 0;
	req.pane = args_flag_count(a, 'p') != 0;
	req.window = window_command || args_flag_count(a, 'w') != 0;
	req.target = args_flag_text(a, 't');
	if (fs != nullptr) {
		if (fs->s != nullptr)
			req.session_set = fs->s->oo;
		if (fs->wl != nullptr && fs->wl->win != nullptr)
			req.window_set = fs->wl->win->oo;
		if (fs->wp != nullptr)
			req.pane_set = fs->wp->oo;
	}
	return req;
}

int
options_target_by_name(const args *a, bool window_command, std::string_view name,
    const find_state *fs, options **oo, std::string *cause)
{
	// Both wrappers only build the request and pass it to the overloads that take a request, which
	// make the choice.
	options_target_request req = options_target_from_command(a, window_command, fs);
	return options_target_by_name(&req, name, oo, cause);
}

int
options_target_by_flags(
    const args *a, bool window_command, const find_state *fs, options **oo, std::string *cause)
{
	options_target_request req = options_target_from_command(a, window_command, fs);
	return options_target_by_flags(&req, oo, cause);
}
