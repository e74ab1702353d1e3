// Styles read from options: the option layer's cache of parsed styles,
// values holding formats expanded first, and styles applied to cells.
#include <gtest/gtest.h>

#include <string>

#include "../model_fixture.h"
#include "emulation/grid.h"
#include "format/format.h"
#include "format/format_style.h"
#include "model/options.h"
#include "model/style.h"
#include "model/window.h"

namespace {

// The model's global sets, and a session set below the global one.
struct style_fixture : object_model_fixture {
	options *session = nullptr;
	void
	SetUp() override
	{
		object_model_fixture::SetUp();
		format_install_style_expander();
		session = options_create(global_session_options);
	}
	void
	TearDown() override
	{
		options_destroy(session);
		object_model_fixture::TearDown();
	}
};

TEST_F(style_fixture, style_cache)
{
	const style *sy = options_string_to_style(global_session_options, "status-style");
	ASSERT_NE(sy, nullptr);
	EXPECT_EQ(style_to_text(sy), "fg=black,bg=green");
	EXPECT_EQ(options_string_to_style(global_session_options, "status-style"), sy);

	// A change invalidates the cache.
	options_put_text(global_session_options, "status-style", false, "fg=red");
	sy = options_string_to_style(global_session_options, "status-style");
	ASSERT_NE(sy, nullptr);
	EXPECT_EQ(style_to_text(sy), "fg=red");
	std::string cause;
	ASSERT_TRUE(options_assign_text(global_session_options,
	    options_definition_find("status-style"), "status-style", "bold", true, &cause));
	EXPECT_EQ(style_to_text(options_string_to_style(global_session_options, "status-style")),
	    "fg=red,bright");

	// User options parse too; bad text gives nothing; non-strings give nothing.
	options_put_text(session, "@s", false, "bg=blue");
	EXPECT_EQ(style_to_text(options_string_to_style(session, "@s")), "bg=blue");
	options_put_text(session, "@bad", false, "bg=nosuch");
	EXPECT_EQ(options_string_to_style(session, "@bad"), nullptr);
	EXPECT_EQ(options_string_to_style(session, "base-index"), nullptr);
	const style *f = options_string_to_style(global_window_options, "pane-active-border-style");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(style_to_text(f), "default");

	// With a format context, a value holding a format is expanded first.
	format_context *ft = format_context_create(nullptr, nullptr, 0, FORMAT_NOJOBS).release();
	format_set_text(ft, "colour_here", "%s", "magenta");
	options_put_text(session, "@f", false, "fg=#{colour_here},bold");
	const style *fs = options_string_to_style(session, "@f", ft);
	ASSERT_NE(fs, nullptr);
	EXPECT_EQ(style_to_text(fs), "fg=magenta,bright");
	format_set_text(ft, "colour_here", "%s", "cyan");
	EXPECT_EQ(style_to_text(options_string_to_style(session, "@f", ft)), "fg=cyan,bright");
	format_set_text(ft, "colour_here", "%s", "nosuch");
	EXPECT_EQ(options_string_to_style(session, "@f", ft), nullptr);
	format_context_destroy(ft);

	grid_cell gc = grid_default_cell;
	gc.fg = 3;
	gc.bg = 4;
	options_put_text(session, "@s2", false, "bg=red,underscore");
	style_add_to_cell(&gc, session, "@s2", nullptr);
	EXPECT_EQ(gc.fg, 3);
	EXPECT_EQ(gc.bg, 1);
	EXPECT_EQ(gc.attr, 0x4);
	style_apply_to_cell(&gc, session, "@missing", nullptr);
	EXPECT_EQ(gc.fg, 8);
	EXPECT_EQ(gc.attr, 0);
}

TEST_F(style_fixture, style_switch_marks_redraw)
{
	window *w = window_create(10, 5, 0, 0);
	window_pane *a = window_add_pane(w, nullptr, 0, 0);
	window_pane *b = window_add_pane(w, a, 0, 0);
	window_set_active_pane(w, a, false);
	a->flags = b->flags = 0;

	// Same look active and inactive: nothing to redraw.
	window_mark_style_switch(w, b);
	EXPECT_FALSE(a->flags & pane_flag_redraw);
	EXPECT_FALSE(b->flags & pane_flag_redraw);
	window_mark_style_switch(w, a); // already active: nothing
	EXPECT_FALSE(a->flags & pane_flag_redraw);

	// The active style of a differs.
	options_put_text(global_window_options, "window-active-style", false, "bg=red");
	style_apply_to_cell(&a->active_style_cell, a->oo, "window-active-style", nullptr);
	style_apply_to_cell(&a->inactive_style_cell, a->oo, "window-style", nullptr);
	EXPECT_EQ(a->active_style_cell.bg, 1);
	window_mark_style_switch(w, b);
	EXPECT_TRUE(a->flags & pane_flag_redraw);
	EXPECT_FALSE(b->flags & pane_flag_redraw);
	window_ref(w, "test");
	window_unref(w, "test");
}

} // namespace
