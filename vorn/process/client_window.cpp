// What each client keeps per window: its own active pane and a size set by
// a control client.
#include "process/server_client.h"

#include "model/session.h"
#include "model/window.h"
#include "process/log.h"
#include "process/msg.h"

// Returns null when the client keeps nothing for the window.
client_window *client_window_find(client *c, uint32_t window_id)
{
	auto it = c->windows.find(window_id);
	return it == c->windows.end() ? nullptr : &it->second;
}

// Creates the entry on first use; for a window already present it returns the same entry, keeping
// its chosen pane.
client_window *client_window_add(client *c, uint32_t window_id)
{
	client_window &cw = c->windows[window_id];
	cw.window_id = window_id;
	return &cw;
}

// Returns null with no session or current window, and falls back to the window's active pane
// unless the client has client_flag_active_pane and its stored pane still exists.
window_pane *client_current_pane(client *c)
{
	if (c->session == nullptr || c->session->current_winlink == nullptr)
		return nullptr;
	window *w = c->session->current_winlink->win;
	if (!(c->flags & client_flag_active_pane))
		return w->active;
	client_window *cw = client_window_find(c, w->id);
	if (cw == nullptr || cw->pane_id == UINT32_MAX)
		return w->active;
	window_pane *wp = pane_by_id(cw->pane_id);
	// A stored pane that has since moved to another window no longer counts.
	if (wp == nullptr || wp->win != w)
		return w->active;
	return wp;
}

void client_choose_pane(client *c, window_pane *wp)
{
	client_window *cw = client_window_add(c, wp->win->id);
	cw->pane_id = wp->id;
	log_line("%s pane now %%%u", c->name.c_str(), wp->id);
}

// Resetting to UINT32_MAX makes client_current_pane fall back to the window's active pane.
void client_forget_pane(window_pane *wp)
{
	for (auto &c : clients) {
		client_window *cw = client_window_find(c.get(), wp->win->id);
		if (cw != nullptr && cw->pane_id == wp->id)
			cw->pane_id = UINT32_MAX;
	}
}
