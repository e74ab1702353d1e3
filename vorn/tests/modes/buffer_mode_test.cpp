// Buffer mode over real paste buffers on a pane without a program: keys
// given as a client would; the text an editor gives back written to the
// same buffer by the newline rules (the editor is a fake host operation
// the test answers); deleting the current and the tagged buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../model_fixture.h"
#include "model/paste.h"
#include "model/spawn.h"
#include "model/window_mode.h"
#include "modes/buffer_mode.h"
#include "modes/mode_host.h"

namespace {

struct edit_call {
	std::string data;
	mode_edit_done_fn done;
	void *arg;
};
std::vector<edit_call> edits;

bool
fake_edit(client *, const char *data, size_t size, mode_edit_done_fn done, void *arg)
{
	edits.push_back({ std::string(data, size), done, arg });
	return true;
}

struct buffer_mode_test : object_model_fixture {
	window *w = nullptr;
	window_pane *wp = nullptr;
	mode_host_ops host{};
	client c;

	void
	SetUp() override
	{
		object_model_fixture::SetUp();
		w = window_create(80, 24, 0, 0);
		wp = window_add_pane(w, nullptr, 0, spawn_flag_full_size);
		wp->sx = 80;
		wp->sy = 24;
		window_set_active_pane(w, wp, false);
		host = *mode_host();
		host.edit_text = fake_edit;
		mode_host_install(&host);
		edits.clear();
	}
	void
	TearDown() override
	{
		pane_pop_all_modes(wp);
		for (edit_call &e : edits) // editors still open
			if (e.done != nullptr)
				e.done(nullptr, 0, e.arg);
		buffers_free_all();
		// The host is this test's: the next one starts from none.
		mode_host_install(nullptr);
		object_model_fixture::TearDown();
	}

	void
	enter()
	{
		pane_push_mode(wp, nullptr, &buffer_mode_table, nullptr, nullptr);
		ASSERT_NE(pane_top_mode(wp), nullptr);
	}
	void
	key(keycode k)
	{
		window_mode_entry *wme = pane_top_mode(wp);
		ASSERT_NE(wme, nullptr);
		wme->mode->key(wme, &c, nullptr, nullptr, k, nullptr);
	}
	// The editor returns text (null: it failed).
	void
	edited(const char *text)
	{
		ASSERT_FALSE(edits.empty());
		ASSERT_NE(edits.back().done, nullptr);
		edit_call e = edits.back();
		edits.back().done = nullptr;
		e.done(text, text != nullptr ? strlen(text) : 0, e.arg);
	}
	static std::string
	data_of(const char *name)
	{
		buffer_entry *pb = buffers_by_name(name);
		if (pb == nullptr)
			return "(none)";
		size_t size;
		const char *bytes = buffer_entry_data(pb, &size);
		return std::string(bytes, size);
	}
	static std::string
	names()
	{
		std::string out;
		for (buffer_entry *pb = buffers_walk(nullptr); pb != nullptr; pb = buffers_walk(pb))
			out += std::string(out.empty() ? "" : " ") + buffer_entry_name(pb);
		return out;
	}
};

TEST_F(buffer_mode_test, edited_text_replaces_the_buffer)
{
	struct edit_case {
		const char *old;
		const char *text; // null: the editor failed
		const char *want;
	};
	static const edit_case cases[] = {
		{ "abc", "xyz\n", "xyz" }, // the newline the editor added is dropped
		{ "abc", "two\nlines\n", "two\nlines" },
		{ "abc\n", "xyz\n", "xyz\n" }, // the buffer ended with one: kept
		{ "abc", "xyz", "xyz" }, // none added, none dropped
		{ "abc", "xyz\n\n", "xyz\n" }, // only one is dropped
		{ "abc", "\n", "abc" }, // nothing left: not stored
		{ "abc", nullptr, "abc" }, // the editor failed
	};
	for (const edit_case &tc : cases) {
		SCOPED_TRACE(
		    std::string(tc.old) + " -> " + (tc.text != nullptr ? tc.text : "(failed)"));
		std::string cause;
		ASSERT_TRUE(buffers_store(tc.old, "b", &cause)) << cause;
		enter();
		key('e');
		ASSERT_EQ(edits.size(), 1u);
		EXPECT_EQ(edits[0].data, tc.old);
		edited(tc.text);
		EXPECT_EQ(data_of("b"), tc.want);
		pane_pop_all_modes(wp);
		buffers_free_all();
		edits.clear();
	}
}

TEST_F(buffer_mode_test, edited_text_goes_only_to_the_same_buffer)
{
	std::string cause;
	ASSERT_TRUE(buffers_store("old", "b", &cause));
	enter();
	key('e');
	// b is deleted and made again: the editor's text is not for it.
	buffers_delete(buffers_by_name("b"));
	ASSERT_TRUE(buffers_store("again", "b", &cause));
	edited("new\n");
	EXPECT_EQ(data_of("b"), "again");

	// Once the mode is brought up to date the new b is listed; the mode
	// ends before the editor returns, and the buffer still takes the text.
	window_mode_entry *wme = pane_top_mode(wp);
	wme->mode->update(wme);
	key('e');
	ASSERT_EQ(edits.size(), 2u);
	EXPECT_EQ(edits[1].data, "again");
	pane_pop_all_modes(wp);
	edited("later\n");
	EXPECT_EQ(data_of("b"), "later");
}

TEST_F(buffer_mode_test, deleting_current_and_tagged_buffers)
{
	std::string cause;
	for (const char *name : { "one", "two", "three", "four" })
		ASSERT_TRUE(buffers_store(name, name, &cause));
	enter();
	// Newest first: four, three, two, one. d deletes the current line.
	key('d');
	EXPECT_EQ(names(), "three two one");
	// t tags the current line; D deletes the tagged ones only.
	key('t');
	key(KEYCODE_DOWN);
	key(KEYCODE_DOWN);
	key('t');
	key('D');
	EXPECT_EQ(names(), "two");
	ASSERT_NE(pane_top_mode(wp), nullptr);
	// The last one deleted ends the mode.
	key('d');
	EXPECT_EQ(names(), "");
	EXPECT_EQ(pane_top_mode(wp), nullptr);
}

} // namespace
