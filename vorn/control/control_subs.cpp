// Format subscriptions of control clients: each one's format expanded once
// a second for its session, panes or windows, and sent when it changed.
#include "control/control.h"
#include "control/control_private.h"

#include <event2/event.h>

#include "base/event_loop.h"
#include "base/log.h"
#include "format/format.h"
#include "model/client.h"
#include "model/session.h"
#include "model/window.h"

// Schedules the subscription timer to fire once, one second from now; timer_fired rearms it, so
// the checks repeat every second while it stays pending. It needs the client's control state and
// its timer to exist already, as control_subscribe makes sure.
static void
timer_arm(client *c)
{
	control_client_state *cs = control_state(c);
	struct timeval tv = { 1, 0 };
	evtimer_add(cs->subscription_timer.get(), &tv);
}

static std::string
expand(const subscription *sub, client *c, session *s, winlink *wl, window_pane *wp)
{
	// A fresh format context is built for each expansion from the given session, winlink and pane
	// (null where the target has none); ft_owner holds it and releases it when expand returns.
	format_context_ptr ft_owner = format_context_for(nullptr, c, s, wl, wp);
	format_context *ft = ft_owner.get();
	std::string value = format_expand_text(ft, sub->format);
	return value;
}

// Sends the value for one target when it differs from the last one.
static void
send_changed(client *c, subscription *sub, uint32_t target, int idx, const std::string &value,
    const std::string &prefix)
{
	// Values are remembered per (target id, winlink index), so a window linked at two indexes of
	// the session is compared and reported separately for each link. The first value seen for a
	// key is always sent.
	auto key = std::make_pair(target, idx);
	auto it = sub->values.find(key);
	if (it != sub->values.end() && it->second == value)
		return;
	sub->values[key] = value;
	control_write(c, "%%subscription-changed %s %s : %s", sub->name.c_str(), prefix.c_str(),
	    value.c_str());
}

static void
check_pane(client *c, subscription *sub, window_pane *wp)
{
	session *s = c->session;
	// The pane's window may be linked several times in the session; the pane is then reported once
	// per link, each time with that link's index in the prefix.
	for (auto &[idx, wl] : s->windows) {
		if (wl->win != wp->win)
			continue;
		std::string value = expand(sub, c, s, wl.get(), wp);
		char prefix[96];
		snprintf(
		    prefix, sizeof prefix, "$%u @%u %d %%%u", s->id, wl->win->id, wl->idx, wp->id);
		send_changed(c, sub, wp->id, wl->idx, value, prefix);
	}
}

static void
check_window(client *c, subscription *sub, winlink *wl)
{
	session *s = c->session;
	std::string value = expand(sub, c, s, wl, nullptr);
	char prefix[64];
	snprintf(prefix, sizeof prefix, "$%u @%u %d -", s->id, wl->win->id, wl->idx);
	send_changed(c, sub, wl->win->id, wl->idx, value, prefix);
}

static void
check_one(client *c, subscription *sub)
{
	session *s = c->session;
	switch (sub->type) {
	case CONTROL_SUB_SESSION: {
		std::string value = expand(sub, c, s, nullptr, nullptr);
		// sent marks that a value has gone out, so an empty first expansion is still reported once
		// rather than matching the empty initial last.
		if (sub->sent && sub->last == value)
			return;
		sub->sent = true;
		sub->last = value;
		control_write(c, "%%subscription-changed %s $%u - - - : %s", sub->name.c_str(),
		    s->id, value.c_str());
		break;
	}
	case CONTROL_SUB_PANE: {
		// A pane whose window is not linked in the client's session matches no winlink in
		// check_pane and produces no output.
		window_pane *wp = pane_by_id(sub->id);
		if (wp != nullptr && wp->win != nullptr)
			check_pane(c, sub, wp);
		break;
	}
	case CONTROL_SUB_ALL_PANES:
		for (auto &[idx, wl] : s->windows) {
			for (auto &wp : wl->win->panes)
				check_pane(c, sub, wp.get());
		}
		break;
	case CONTROL_SUB_WINDOW:
		for (auto &[idx, wl] : s->windows) {
			if (wl->win->id == sub->id)
				check_window(c, sub, wl.get());
		}
		break;
	case CONTROL_SUB_ALL_WINDOWS:
		for (auto &[idx, wl] : s->windows)
			check_window(c, sub, wl.get());
		break;
	}
}

void
control_subs_check(client *c)
{
	control_client_state *cs = control_state(c);
	// Clients with no control state, no attached session or the dead flag are skipped; the timer
	// keeps running for them, because timer_fired rearms it before calling here.
	if (cs == nullptr || c->session == nullptr || (c->flags & client_flag_dead))
		return;
	for (auto &[name, sub] : cs->subscriptions)
		check_one(c, &sub);
}

static void
timer_fired(evutil_socket_t, short, void *arg)
{
	client *c = (client *)arg;
	log_line("%s: timer fired", "control_check_subs_timer");
	// The timer is rearmed before the check, so the one-second cadence continues whatever the
	// check does.
	timer_arm(c);
	control_subs_check(c);
}

void
control_subscribe(
    client *c, const char *name, control_sub_type type, uint32_t id, const char *format)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return;
	subscription sub;
	sub.name = name;
	sub.format = format;
	sub.type = type;
	sub.id = id;
	// A subscription with the same name is replaced whole, which drops its remembered values, so
	// the next check resends every target.
	cs->subscriptions[name] = std::move(sub);
	// The timer is created once per client, with the client as its callback argument, and is
	// reused by later subscriptions.
	if (!cs->subscription_timer)
		cs->subscription_timer = event_ptr(evtimer_new(event_loop_base(), timer_fired, c));
	if (!evtimer_pending(cs->subscription_timer.get(), nullptr))
		timer_arm(c);
}

void
control_unsubscribe(client *c, const char *name)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return;
	cs->subscriptions.erase(name);
	// The timer stops only when the last subscription is gone; it is kept rather than freed, so a
	// later control_subscribe can rearm it.
	if (cs->subscriptions.empty() && cs->subscription_timer)
		evtimer_del(cs->subscription_timer.get());
}
