// Key tables in the state stream: every table's bindings with their notes,
// repeat flags and commands as text, parsed again by the reader. The
// defaults each table captured at start-up are the reader's own.
#include <string>
#include <vector>

#include "base/log.h"
#include "base/state_codec.h"
#include "commands/key_bindings.h"
#include "model/options_values.h"

// Tags of the top record: one TABLES_TABLE record for each table.
enum tables_tag : uint32_t {
	TABLES_TABLE = 1,
};

// Tags inside a table record: its name, then one record for each binding.
enum table_tag : uint32_t {
	TABLE_NAME = 1,
	TABLE_BINDING,
};

// Tags inside a binding record.
enum binding_tag : uint32_t {
	BINDING_KEY = 1,
	BINDING_NOTE, // absent without a note
	BINDING_REPEAT,
	BINDING_COMMANDS,
};

// Writes tables in name order, each holding its name and then its bindings in key order with
// commands as text; captured defaults are not written.
void
key_bindings_state_write(state_writer *w, uint32_t tag)
{
	state_write_open(w, tag);
	for (binding_table *t = key_table_first(); t != nullptr; t = key_table_next(t)) {
		state_write_open(w, TABLES_TABLE);
		state_write_bytes(w, TABLE_NAME, t->name);
		for (const auto &[key, b] : t->bindings) {
			state_write_open(w, TABLE_BINDING);
			state_write_int(w, BINDING_KEY, (int64_t)key);
			if (b.has_note)
				state_write_bytes(w, BINDING_NOTE, b.note);
			state_write_int(w, BINDING_REPEAT, (b.flags & KEY_BINDING_REPEAT) != 0);
			state_write_bytes(
			    w, BINDING_COMMANDS, options_values_commands_text(b.commands.list));
			state_write_close(w);
		}
		state_write_close(w);
	}
	state_write_close(w);
}

// A decoded binding kept as plain values, its commands still text, so the whole record can be read
// before any table changes.
struct binding_state {
	keycode key = KEYCODE_NONE;
	bool has_note = false;
	std::string note;
	bool repeat = false;
	std::string commands;
};

struct table_state {
	std::string name;
	std::vector<binding_state> bindings;
};

static bool
binding_read(state_reader *r, const state_field &f, binding_state *b)
{
	state_reader n;
	// Unknown tags are skipped, and a field that is absent keeps its default, so a record with no
	// key tag leaves KEYCODE_NONE.
	if (!state_get_record(r, f, &n))
		return false;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case BINDING_KEY: {
			uint64_t key;
			if (state_get_uint(&n, g, &key))
				b->key = (keycode)key;
			break;
		}
		case BINDING_NOTE:
			// has_note follows whether the note field decoded.
			b->has_note = state_get_bytes(&n, g, &b->note);
			break;
		case BINDING_REPEAT:
			state_get_bool(&n, g, &b->repeat);
			break;
		case BINDING_COMMANDS:
			state_get_bytes(&n, g, &b->commands);
			break;
		}
	}
	return state_reader_ok(&n);
}

bool
key_bindings_state_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// Read whole before anything changes.
	std::vector<table_state> tables;
	state_field g;
	while (state_read_next(&n, &g)) {
		if (g.tag != TABLES_TABLE)
			continue;
		state_reader m;
		// An unreadable table record ends the loop; state_reader_ok below then decides whether the
		// read failed.
		if (!state_get_record(&n, g, &m))
			break;
		table_state t;
		state_field h;
		while (state_read_next(&m, &h)) {
			if (h.tag == TABLE_NAME)
				state_get_bytes(&m, h, &t.name);
			else if (h.tag == TABLE_BINDING) {
				t.bindings.emplace_back();
				binding_read(&m, h, &t.bindings.back());
			}
		}
		// A table with no name fails the whole read before any table has been touched.
		if (t.name.empty())
			return state_reader_fail(&n, "key table without a name");
		tables.push_back(std::move(t));
	}
	if (!state_reader_ok(&n))
		return false;

	// Every binding goes, and tables left with neither bindings nor
	// defaults, before the carried ones are added.
	std::vector<std::string> names;
	// Names are collected first because removal erases from the set this loop walks.
	for (binding_table *t = key_table_first(); t != nullptr; t = key_table_next(t)) {
		t->bindings.clear();
		if (t->default_bindings.empty())
			names.push_back(t->name);
	}
	for (const auto &name : names)
		key_table_remove(name.c_str());
	for (const auto &t : tables) {
		// Creating the table first means a table carried with no bindings still exists after the
		// read.
		key_table_find(t.name.c_str(), true);
		for (const auto &b : t.bindings) {
			std::string cause;
			// Commands are parsed again from text; a binding whose text does not parse is logged
			// and skipped without failing the read.
			cmd_list *cmds = options_values_commands_parse(b.commands.c_str(), &cause);
			if (cmds == nullptr) {
				log_line("%s: %s %#llx: %s", __func__, t.name.c_str(),
				    (unsigned long long)b.key, cause.c_str());
				continue;
			}
			key_bindings_add(t.name.c_str(), b.key,
			    b.has_note ? b.note.c_str() : nullptr, b.repeat, cmds);
		}
	}
	return true;
}
