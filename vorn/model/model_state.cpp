// Option sets, environments and paste buffers in the state stream. Values
// travel in the forms the option commands print and read, so a hook's
// commands are parsed again by the program that reads them.
#include "model/model_state.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "base/state_codec.h"
#include "model/environ.h"
#include "model/message_log.h"
#include "model/options.h"
#include "model/paste.h"

enum options_tag : uint32_t {
	OPTIONS_ENTRY = 1,
};

// A non-array entry carries either ENTRY_TEXT or ENTRY_NUMBER. The reader uses which one is
// present to check the entry against the option table's type.
enum entry_tag : uint32_t {
	ENTRY_NAME = 1,
	ENTRY_TEXT, // a string value
	ENTRY_NUMBER, // a number, key, colour, flag or choice
	ENTRY_ITEM, // an array item: ITEM_INDEX and ITEM_VALUE
	ENTRY_ARRAY, // present (1) for an array, which may have no items
};

enum item_tag : uint32_t {
	ITEM_INDEX = 1,
	ITEM_VALUE,
};

enum env_tag : uint32_t {
	ENV_VARIABLE = 1,
};

enum variable_tag : uint32_t {
	VARIABLE_NAME = 1,
	VARIABLE_VALUE, // absent for a removed variable
	VARIABLE_FLAGS,
};

enum messages_tag : uint32_t {
	MESSAGES_ENTRY = 1,
	MESSAGES_NEXT_NUMBER,
};

enum message_tag : uint32_t {
	MESSAGE_TEXT = 1,
	MESSAGE_NUMBER,
	MESSAGE_WHEN, // nanoseconds since the epoch
};

enum buffers_tag : uint32_t {
	BUFFERS_BUFFER = 1,
	BUFFERS_NEXT_INDEX,
};

enum buffer_tag : uint32_t {
	BUFFER_NAME = 1,
	BUFFER_DATA,
	BUFFER_CREATED,
	BUFFER_AUTOMATIC,
};

// Writes one record per entry. An array writes a marker and then each item with its own index, so
// gaps between indexes survive. A string option writes its text, and every other type writes its
// number.
void
options_state_write(state_writer *w, uint32_t tag, options *oo)
{
	state_write_open(w, tag);
	for (options_entry *o = options_iter_first(oo); o != nullptr; o = options_iter_next(o)) {
		state_write_open(w, OPTIONS_ENTRY);
		state_write_bytes(w, ENTRY_NAME, options_entry_name(o));
		if (options_entry_is_array(o)) {
			// Written even when the array has no items, so an empty array is still read back as an
			// array.
			state_write_int(w, ENTRY_ARRAY, 1);
			for (auto *a = options_list_first(o); a != nullptr;
			     a = options_list_next(a)) {
				state_write_open(w, ENTRY_ITEM);
				state_write_int(w, ITEM_INDEX, options_list_item_index(a));
				state_write_bytes(w, ITEM_VALUE, options_list_item_value(o, a));
				state_write_close(w);
			}
		} else if (options_entry_is_text(o))
			state_write_bytes(w, ENTRY_TEXT, options_value_text(o, -1, false));
		else
			state_write_int(w, ENTRY_NUMBER, options_number(oo, options_entry_name(o)));
		state_write_close(w);
	}
	state_write_close(w);
}

struct option_item {
	uint32_t index = 0;
	std::string value;
};

// One entry into oo; an entry this program cannot hold is skipped.
static bool
option_entry_read(state_reader *r, const state_field &f, options *oo)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	std::string name, text;
	int64_t number = 0;
	bool is_array = false, have_text = false, have_number = false;
	std::vector<option_item> items;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case ENTRY_NAME:
			state_get_bytes(&n, g, &name);
			break;
		case ENTRY_TEXT:
			have_text = state_get_bytes(&n, g, &text);
			break;
		case ENTRY_NUMBER:
			have_number = state_get_int(&n, g, &number);
			break;
		case ENTRY_ARRAY:
			state_get_bool(&n, g, &is_array);
			break;
		case ENTRY_ITEM: {
			state_reader m;
			if (!state_get_record(&n, g, &m))
				break;
			option_item item;
			state_field h;
			while (state_read_next(&m, &h)) {
				if (h.tag == ITEM_INDEX)
					state_get_u32(&m, h, &item.index);
				else if (h.tag == ITEM_VALUE)
					state_get_bytes(&m, h, &item.value);
			}
			items.push_back(std::move(item));
			break;
		}
		}
	}
	if (!state_reader_ok(&n))
		return false;

	// Names starting with '@' take only text; such an entry without text is dropped with no log
	// line.
	if (!name.empty() && name[0] == '@') {
		if (have_text)
			options_put_text(oo, name, false, "%s", text.c_str());
		return true;
	}
	const option_definition *oe = options_definition_find(name);
	bool table_array = oe != nullptr && (oe->flags & OPT_IS_ARRAY);
	bool table_text = oe != nullptr && !table_array && oe->type == OPT_STRING;
	// An entry is skipped when its name is unknown, when it disagrees with the table about being
	// an array or about holding text, or when it has no value at all.
	if (oe == nullptr || is_array != table_array || (!is_array && have_text != table_text) ||
	    (!is_array && !have_text && !have_number)) {
		log_line("%s: option %s skipped", __func__, name.c_str());
		return true;
	}
	options_entry *o = options_lookup_local(oo, oe->name);
	if (o == nullptr)
		o = options_insert_blank(oo, oe);
	if (is_array) {
		// The array is cleared first, so restored items replace its old items. A failed item is
		// logged and the remaining items are still put.
		options_list_clear(o);
		for (const auto &item : items) {
			std::string cause;
			if (!options_list_put(o, item.index, item.value.c_str(), false, &cause))
				log_line("%s: %s[%u]: %s", __func__, oe->name, item.index,
				    cause.c_str());
		}
	} else if (have_text)
		options_put_text(oo, oe->name, false, "%s", text.c_str());
	else
		options_put_number(oo, oe->name, number);
	return true;
}

bool
options_state_read(state_reader *r, const state_field &f, options *oo)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	state_field g;
	// Tags other than OPTIONS_ENTRY are passed over, and option_entry_read's result is not used to
	// stop the loop.
	while (state_read_next(&n, &g)) {
		if (g.tag == OPTIONS_ENTRY)
			option_entry_read(&n, g, oo);
	}
	return state_reader_ok(&n);
}

void
env_state_write(state_writer *w, uint32_t tag, env_table *env)
{
	state_write_open(w, tag);
	for (env_entry *e = env_first(env); e != nullptr; e = env_next(env, e)) {
		state_write_open(w, ENV_VARIABLE);
		state_write_bytes(w, VARIABLE_NAME, e->name);
		// A removed variable is written with no value, which is how the reader tells it apart from
		// one set to an empty string.
		if (e->has_value)
			state_write_bytes(w, VARIABLE_VALUE, e->value);
		state_write_int(w, VARIABLE_FLAGS, e->flags);
		state_write_close(w);
	}
	state_write_close(w);
}

bool
env_state_read(state_reader *r, const state_field &f, env_table *env)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	state_field g;
	while (state_read_next(&n, &g)) {
		if (g.tag != ENV_VARIABLE)
			continue;
		state_reader m;
		// A nested record that cannot be opened stops the loop; the result then comes from the
		// outer reader's state.
		if (!state_get_record(&n, g, &m))
			break;
		env_entry e;
		int32_t flags = 0;
		state_field h;
		while (state_read_next(&m, &h)) {
			switch (h.tag) {
			case VARIABLE_NAME:
				state_get_bytes(&m, h, &e.name);
				break;
			case VARIABLE_VALUE:
				e.has_value = state_get_bytes(&m, h, &e.value);
				break;
			case VARIABLE_FLAGS:
				state_get_i32(&m, h, &flags);
				break;
			}
		}
		if (!state_reader_ok(&m))
			break;
		// A nameless variable fails the whole read, but variables applied before it stay in env.
		if (e.name.empty())
			return state_reader_fail(&n, "environment variable without a name");
		// Only the ENV_HIDDEN bit is taken from the stream; any other flag bits are dropped.
		flags &= ENV_HIDDEN;
		if (e.has_value)
			env_assign(env, e.name, flags, "%s", e.value.c_str());
		else
			env_mark_removed(env, e.name)->flags = flags;
	}
	return state_reader_ok(&n);
}

void
buffers_state_write(state_writer *w, uint32_t tag)
{
	state_write_open(w, tag);
	std::vector<buffer_entry *> newest_first;
	for (buffer_entry *pb = buffers_walk(nullptr); pb != nullptr; pb = buffers_walk(pb))
		newest_first.push_back(pb);
	// Buffers go into the stream in the reverse of buffers_walk's order, and the next index
	// follows them.
	for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
		size_t size;
		const char *data = buffer_entry_data(*it, &size);
		state_write_open(w, BUFFERS_BUFFER);
		state_write_bytes(w, BUFFER_NAME, buffer_entry_name(*it));
		state_write_bytes(w, BUFFER_DATA, std::string_view(data, size));
		state_write_int(w, BUFFER_CREATED, buffer_entry_created(*it));
		state_write_int(w, BUFFER_AUTOMATIC, buffer_entry_automatic(*it));
		state_write_close(w);
	}
	state_write_int(w, BUFFERS_NEXT_INDEX, buffers_next_index());
	state_write_close(w);
}

bool
buffers_state_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	state_field g;
	while (state_read_next(&n, &g)) {
		// The next index can appear anywhere in the record, and it is applied as soon as it is
		// read.
		if (g.tag == BUFFERS_NEXT_INDEX) {
			uint32_t index;
			if (state_get_u32(&n, g, &index))
				buffers_set_next_index(index);
			continue;
		}
		if (g.tag != BUFFERS_BUFFER)
			continue;
		state_reader m;
		if (!state_get_record(&n, g, &m))
			break;
		std::string name, data;
		int64_t created = 0;
		bool automatic = false;
		state_field h;
		while (state_read_next(&m, &h)) {
			switch (h.tag) {
			case BUFFER_NAME:
				state_get_bytes(&m, h, &name);
				break;
			case BUFFER_DATA:
				state_get_bytes(&m, h, &data);
				break;
			case BUFFER_CREATED:
				state_get_int(&m, h, &created);
				break;
			case BUFFER_AUTOMATIC:
				state_get_bool(&m, h, &automatic);
				break;
			}
		}
		if (!state_reader_ok(&m))
			break;
		// An empty name or empty data fails the read; buffers restored before it are kept.
		if (name.empty() || data.empty())
			return state_reader_fail(&n, "paste buffer without a name or data");
		buffers_restore(std::move(name), std::move(data), (time_t)created, automatic);
	}
	return state_reader_ok(&n);
}

void
message_log_state_write(state_writer *w, uint32_t tag)
{
	state_write_open(w, tag);
	for (const auto &m : server_messages) {
		state_write_open(w, MESSAGES_ENTRY);
		state_write_bytes(w, MESSAGE_TEXT, m.text);
		state_write_int(w, MESSAGE_NUMBER, m.number);
		// Seconds and nanoseconds become one count, so tv_sec 2 with tv_nsec 5 gives 2000000005.
		state_write_int(
		    w, MESSAGE_WHEN, (int64_t)m.when.tv_sec * 1000000000 + m.when.tv_nsec);
		state_write_close(w);
	}
	state_write_int(w, MESSAGES_NEXT_NUMBER, next_message_number);
	state_write_close(w);
}

bool
message_log_state_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// The log is built separately and replaces the server's only after the outer record reads
	// cleanly, so a failed read leaves the current log as it was.
	std::deque<server_message> log;
	// When no MESSAGES_NEXT_NUMBER field is present, numbering restarts at 0.
	uint32_t next = 0;
	state_field g;
	while (state_read_next(&n, &g)) {
		if (g.tag == MESSAGES_NEXT_NUMBER) {
			state_get_u32(&n, g, &next);
			continue;
		}
		if (g.tag != MESSAGES_ENTRY)
			continue;
		state_reader m;
		if (!state_get_record(&n, g, &m))
			break;
		server_message entry;
		int64_t when = 0;
		state_field h;
		while (state_read_next(&m, &h)) {
			switch (h.tag) {
			case MESSAGE_TEXT:
				state_get_bytes(&m, h, &entry.text);
				break;
			case MESSAGE_NUMBER:
				state_get_u32(&m, h, &entry.number);
				break;
			case MESSAGE_WHEN:
				state_get_int(&m, h, &when);
				break;
			}
		}
		// Splits the count back apart: 2000000005 gives 2 seconds and 5 nanoseconds.
		entry.when.tv_sec = (time_t)(when / 1000000000);
		entry.when.tv_nsec = (long)(when % 1000000000);
		log.push_back(std::move(entry));
	}
	if (!state_reader_ok(&n))
		return false;
	// Entries are restored as stored and are not trimmed to "message-limit" here; trimming happens
	// when the next message is recorded.
	server_messages = std::move(log);
	next_message_number = next;
	return true;
}
