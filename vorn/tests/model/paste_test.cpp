/*
 * Tests the paste buffer list. buffers_store makes named buffers; buffers_add_automatic makes
 * numbered ones from a prefix, and the buffer-limit option trims only these. Renaming, deleting,
 * replacing data and the escaped, shortened sample are also checked. The fixture creates the
 * option globals first because buffer-limit is read from the global server set, and frees every
 * buffer before freeing the globals.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/options.h"
#include "model/paste.h"

namespace {

struct paste_fixture : ::testing::Test {
	void
	SetUp() override
	{
		options_create_globals();
	}
	void
	TearDown() override
	{
		buffers_free_all();
		options_free_globals();
	}
};

std::string
data_of(const buffer_entry *pb)
{
	size_t size;
	const char *data = buffer_entry_data(pb, &size);
	return std::string(data, size);
}

// Buffer names from newest to oldest, "*" marking automatic ones.
std::string
names()
{
	std::string out;
	// A null start gives the newest buffer, and each call returns the next older one.
	for (buffer_entry *pb = buffers_walk(nullptr); pb != nullptr; pb = buffers_walk(pb)) {
		if (!out.empty())
			out += " ";
		out += buffer_entry_name(pb);
		if (buffer_entry_automatic(pb))
			out += "*";
	}
	return out;
}

TEST_F(paste_fixture, automatic_limit)
{
	options_put_number(global_server_options, "buffer-limit", 2);
	std::string cause;
	ASSERT_TRUE(buffers_store("named", "keep", &cause));
	buffers_add_automatic(nullptr, "a");
	buffers_add_automatic(nullptr, "b");
	buffers_add_automatic(nullptr, "c");
	// With limit 2, "c" pushes out the oldest automatic buffer0; the named "keep" is never
	// counted. Empty data adds no buffer and uses no number.
	EXPECT_EQ(names(), "buffer2* buffer1* keep");
	buffers_add_automatic(nullptr, "");
	EXPECT_EQ(names(), "buffer2* buffer1* keep");

	// Renamed automatic buffers become named and are never trimmed.
	ASSERT_TRUE(buffers_rename("buffer1", "mine", &cause));
	buffers_add_automatic(nullptr, "d");
	buffers_add_automatic(nullptr, "e");
	// After the rename only buffer2 is automatic. "d" becomes buffer3, then "e" becomes buffer4
	// and trims buffer2.
	EXPECT_EQ(names(), "buffer4* buffer3* mine keep");

	const char *newest = nullptr;
	buffer_entry *pb = buffers_newest(&newest);
	ASSERT_NE(pb, nullptr);
	EXPECT_STREQ(newest, "buffer4");
	EXPECT_EQ(data_of(pb), "e");
}

TEST_F(paste_fixture, names_skip_existing)
{
	std::string cause;
	ASSERT_TRUE(buffers_store("x", "buffer0", &cause));
	buffers_add_automatic(nullptr, "a");
	buffers_add_automatic("p", "b");
	// "buffer0" is taken by a named buffer, so numbering starts at 1. The prefix "p" continues the
	// same count, giving p2.
	EXPECT_EQ(names(), "p2* buffer1* buffer0");
}

TEST_F(paste_fixture, store_replaces_and_becomes_newest)
{
	std::string cause;
	ASSERT_TRUE(buffers_store("1", "one", &cause));
	ASSERT_TRUE(buffers_store("2", "two", &cause));
	// Storing under an existing name replaces its data and makes it newest. The size is kept, so
	// the embedded NUL survives.
	ASSERT_TRUE(buffers_store(std::string("3\0x", 3), "one", &cause));
	EXPECT_EQ(names(), "one two");
	EXPECT_EQ(data_of(buffers_by_name("one")), std::string("3\0x", 3));

	// Empty data succeeds without storing anything; an empty name fails, and a null name makes an
	// automatic buffer.
	EXPECT_TRUE(buffers_store("", "ignored", &cause));
	EXPECT_EQ(buffers_by_name("ignored"), nullptr);
	EXPECT_FALSE(buffers_store("x", "", &cause));
	EXPECT_EQ(cause, "empty buffer name");
	EXPECT_TRUE(buffers_store("auto", nullptr, &cause));
	EXPECT_EQ(names(), "buffer0* one two");
	EXPECT_EQ(buffers_by_name(""), nullptr);
	EXPECT_EQ(buffers_by_name(nullptr), nullptr);
}

TEST_F(paste_fixture, rename_errors)
{
	std::string cause;
	ASSERT_TRUE(buffers_store("1", "one", &cause));
	ASSERT_TRUE(buffers_store("2", "two", &cause));
	struct {
		const char *from;
		const char *to;
		const char *want;
	} cases[] = {
		{ nullptr, "x", "no buffer" },
		{ "", "x", "no buffer" },
		{ "one", "", "new name is empty" },
		{ "one", nullptr, "new name is empty" },
		{ "nosuch", "x", "no buffer nosuch" },
		{ "one", "two", "buffer two already exists" },
	};
	for (const auto &c : cases) {
		// cause is cleared so each comparison sees only that call's message.
		cause.clear();
		EXPECT_FALSE(buffers_rename(c.from, c.to, &cause));
		EXPECT_EQ(cause, c.want);
	}
	EXPECT_TRUE(buffers_rename("one", "uno", &cause));
	EXPECT_EQ(names(), "two uno");
}

TEST_F(paste_fixture, delete_and_replace)
{
	std::string cause;
	buffers_add_automatic(nullptr, "a");
	buffers_add_automatic(nullptr, "b");
	buffers_delete(buffers_by_name("buffer0"));
	EXPECT_EQ(names(), "buffer1*");
	buffers_replace_data(buffers_by_name("buffer1"), "new");
	EXPECT_EQ(data_of(buffers_by_name("buffer1")), "new");
	// The automatic count dropped: the limit counts only live buffers.
	options_put_number(global_server_options, "buffer-limit", 2);
	// The name count is not reused after deletion: the next buffer is buffer2 even though buffer0
	// is gone.
	buffers_add_automatic(nullptr, "c");
	EXPECT_EQ(names(), "buffer2* buffer1*");
	EXPECT_GT(buffer_entry_order(buffers_by_name("buffer2")),
	    buffer_entry_order(buffers_by_name("buffer1")));
	EXPECT_NE(buffer_entry_created(buffers_by_name("buffer2")), 0);
}

TEST_F(paste_fixture, sample)
{
	std::string cause;
	ASSERT_TRUE(buffers_store(std::string(300, 'x'), "long", &cause));
	// Samples longer than 200 characters are cut to 200 plus "..."; exactly 200 are left whole,
	// and tabs and newlines are escaped.
	EXPECT_EQ(buffers_sample(buffers_by_name("long")), std::string(200, 'x') + "...");
	ASSERT_TRUE(buffers_store(std::string(200, 'y'), "exact", &cause));
	EXPECT_EQ(buffers_sample(buffers_by_name("exact")), std::string(200, 'y'));
	ASSERT_TRUE(buffers_store("a\tb\nc", "ctl", &cause));
	EXPECT_EQ(buffers_sample(buffers_by_name("ctl")), "a\\tb\\nc");
	// Escaping makes it longer than 200 characters: cut.
	ASSERT_TRUE(buffers_store(std::string(150, '\n'), "nl", &cause));
	std::string s = buffers_sample(buffers_by_name("nl"));
	// 150 newlines escape to 300 characters, which are cut to 200, plus "...", giving 203.
	EXPECT_EQ(s.size(), 203u);
	EXPECT_EQ(s.substr(200), "...");
}

} // namespace
