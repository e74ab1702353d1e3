// A small object model for format tests: two sessions, three windows, four
// panes and one attached client, built with the model's own operations.
// The server's table of built-in variables lives above this layer: the
// fixture installs a few rows of its own that read the same records, so the
// language is tested here and the server's rows in tests/process.
//   abcdef ($0): window 0 "first" (@0, pane %0); window 1 "second" (@1,
//                panes %1 active and %2), the current window
//   other  ($1): window 0 "third" (@2, pane %3)
//   client "c1" attached to abcdef
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "../model_fixture.h"
#include "format/format.h"
#include "format/format_vars.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/session.h"
#include "model/window.h"
#include "model/server_ops.h"

// Widths of characters need a UTF-8 locale.
inline void
format_test_locale()
{
	// Only LC_CTYPE is switched, so the locale used for numbers, collation and time text stays as
	// it was.
	setlocale(LC_CTYPE, "C.UTF-8");
}

// The built-in variables the format tests use, as the server's table
// computes them.
struct format_test_var {
	const char *name;
	// Writes the value into out and returns true. It returns false, leaving out unset, when the
	// context lacks the object the row reads, and the variable then counts as missing.
	bool (*fn)(format_context *ft, std::string *out);
};

// Always returns true, so a row can put it last in a chain of && null checks and yield "0" or "1"
// once they pass.
inline bool
format_test_flag(std::string *out, bool v)
{
	*out = v ? "1" : "0";
	return true;
}

inline const format_test_var format_test_vars[] = {
	{ "next_session_id",
	    [](format_context *, std::string *out) {
	            *out = "$" + std::to_string(model().next_session_id);
	            return true;
	    } },
	{ "pane_active",
	    [](format_context *ft, std::string *out) {
	            // Missing without a pane. Otherwise it is "1" only for the pane its window holds
	            // as active, so in the fixture %1 gives "1" and %2 gives "0".
	            return ft->wp != nullptr &&
	                format_test_flag(out, ft->wp->win->active == ft->wp);
	    } },
	{ "pane_format",
	    [](format_context *ft, std::string *out) {
	            // Never missing: outside a pane context it gives "0" rather than failing.
	            return format_test_flag(out, ft->type == FORMAT_TYPE_PANE);
	    } },
	{ "pane_id",
	    [](format_context *ft, std::string *out) {
	            if (ft->wp == nullptr)
		            return false;
	            *out = "%" + std::to_string(ft->wp->id);
	            return true;
	    } },
	{ "pane_index",
	    [](format_context *ft, std::string *out) {
	            unsigned idx;
	            // The index is read only when pane_index_of returns 0; on any other result the
	            // variable is missing.
	            if (ft->wp == nullptr || pane_index_of(ft->wp, &idx) != 0)
		            return false;
	            *out = std::to_string(idx);
	            return true;
	    } },
	{ "session_format",
	    [](format_context *ft, std::string *out) {
	            return format_test_flag(out, ft->type == FORMAT_TYPE_SESSION);
	    } },
	{ "session_id",
	    [](format_context *ft, std::string *out) {
	            if (ft->s == nullptr)
		            return false;
	            *out = "$" + std::to_string(ft->s->id);
	            return true;
	    } },
	{ "session_name",
	    [](format_context *ft, std::string *out) {
	            if (ft->s == nullptr)
		            return false;
	            *out = ft->s->name;
	            return true;
	    } },
	{ "session_windows",
	    [](format_context *ft, std::string *out) {
	            // Counts the session's window list, so abcdef gives "2" and other gives "1".
	            if (ft->s == nullptr)
		            return false;
	            *out = std::to_string(ft->s->windows.size());
	            return true;
	    } },
	{ "window_active",
	    [](format_context *ft, std::string *out) {
	            // Needs both the winlink and the session and compares against that session's
	            // current winlink, so wl1 gives "1" and wl0 gives "0".
	            return ft->wl != nullptr && ft->s != nullptr &&
	                format_test_flag(out, ft->s->current_winlink == ft->wl);
	    } },
	{ "window_format",
	    [](format_context *ft, std::string *out) {
	            return format_test_flag(out, ft->type == FORMAT_TYPE_WINDOW);
	    } },
	{ "window_id",
	    [](format_context *ft, std::string *out) {
	            if (ft->w == nullptr)
		            return false;
	            *out = "@" + std::to_string(ft->w->id);
	            return true;
	    } },
	{ "window_index",
	    [](format_context *ft, std::string *out) {
	            // Comes from the winlink rather than the window, so a context with a window but no
	            // winlink has no index.
	            if (ft->wl == nullptr)
		            return false;
	            *out = std::to_string(ft->wl->idx);
	            return true;
	    } },
	{ "window_name",
	    [](format_context *ft, std::string *out) {
	            if (ft->w == nullptr)
		            return false;
	            *out = ft->w->name;
	            return true;
	    } },
};

inline const format_test_var *
format_test_var_find(std::string_view name)
{
	for (const format_test_var &v : format_test_vars) {
		if (name == v.name)
			return &v;
	}
	return nullptr;
}

inline const format_vars_ops format_test_vars_ops = {
	.find =
	    [](format_context *ft, std::string_view name, std::string *out, time_t *, bool *) {
	            const format_test_var *v = format_test_var_find(name);
	            // False covers both an unknown name and a known row with no value here; this hook
	            // does not tell them apart.
	            return v != nullptr && v->fn(ft, out);
	    },
	.find_unshadowed =
	    [](format_context *ft, std::string_view name, std::string *out, time_t *, bool *) {
	            const format_test_var *v = format_test_var_find(name);
	            if (v == nullptr)
		            return -1;
	            // Unlike find, this hook tells the cases apart: -1 for an unknown name, 0 for a
	            // known row without a value, and 1 with the value in out.
	            return v->fn(ft, out) ? 1 : 0;
	    },
	.visit =
	    [](format_context *ft, void (*cb)(const char *name, const char *value, void *arg),
	        void *arg) {
	            for (const format_test_var &v : format_test_vars) {
		            std::string text;
		            // Rows without a value are skipped, so a session-only context reports
		            // pane_format as "0" but gives no pane_id.
		            if (v.fn(ft, &text))
			            cb(v.name, text.c_str(), arg);
	            }
	    },
};

// The pointers are borrowed from the model and its client list, which own the objects; they dangle
// once TearDown frees them.
struct format_fixture : object_model_fixture {
	session *s1 = nullptr, *s2 = nullptr;
	winlink *wl0 = nullptr, *wl1 = nullptr, *wl2 = nullptr;
	window *w0 = nullptr, *w1 = nullptr, *w2 = nullptr;
	window_pane *p0 = nullptr, *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
	client *c1 = nullptr;

	void
	SetUp() override
	{
		format_test_locale();
		// UTC makes local-time text the same on every machine, and tzset is needed for the changed
		// TZ to reach the time functions.
		setenv("TZ", "UTC", 1);
		tzset();
		// Installs the rows above before any expansion runs; TearDown removes them again.
		format_set_vars_ops(&format_test_vars_ops);
		object_model_fixture::SetUp();
		// The released table is owned through global_environment and freed with env_table_destroy
		// in TearDown.
		global_environment = env_table_create().release();

		s1 = new_session("abcdef");
		s2 = new_session("other");
		// Only "second" gets two panes, read back below as p1 and p2.
		w0 = new_window("first", 1);
		w1 = new_window("second", 2);
		w2 = new_window("third", 1);
		p0 = w0->panes[0].get();
		p1 = w1->panes[0].get();
		p2 = w1->panes[1].get();
		p3 = w2->panes[0].get();
		wl0 = link(s1, w0, 0);
		wl1 = link(s1, w1, 1);
		wl2 = link(s2, w2, 0);
		// Makes index 1 current in abcdef, which is the winlink that window_active compares
		// against.
		session_make_current(s1, wl1);

		// The model's client list takes ownership, and c1 stays valid until TearDown clears that
		// list.
		auto c = std::make_unique<client>();
		c->name = "c1";
		c->session = s1;
		c->flags = client_flag_attached | client_flag_utf8;
		c->pid = 4242;
		c->terminal_name = "xterm";
		c->created_at.tv_sec = 1000;
		c->activity_at.tv_sec = 2000;
		c1 = c.get();
		model().clients.push_back(std::move(c));
		s1->attached = 1;
	}

	void
	TearDown() override
	{
		// Clients go first while the sessions they point at still exist, then the model. The vars
		// hooks are cleared last, so later fixtures start without these rows.
		model().clients.clear();
		mark_clear();
		buffers_free_all();
		model_free_all();
		env_table_destroy(global_environment);
		global_environment = nullptr;
		object_model_fixture::TearDown();
		format_set_vars_ops(nullptr);
	}

	session *
	new_session(const char *name)
	{
		return model_add_session(name, "/home/u");
	}

	window *
	new_window(const char *name, int panes)
	{
		return model_add_window(80, 24, panes, 100, spawn_flag_full_size, name);
	}

	winlink *
	link(session *s, window *w, int idx)
	{
		return model_link(s, w, idx);
	}

	// Expands text for the given objects (a pane context by default).
	std::string
	expand(const std::string &text, client *c, session *s, winlink *wl, window_pane *wp)
	{
		// The context is released to a raw pointer and destroyed by hand once the text is
		// expanded; every expansion passes FORMAT_NOJOBS.
		format_context *ft = format_context_create(c, nullptr, 0, FORMAT_NOJOBS).release();
		format_defaults(ft, c, s, wl, wp);
		std::string out = format_expand_text(ft, text);
		format_context_destroy(ft);
		return out;
	}
};
