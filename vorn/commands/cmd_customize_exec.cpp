// customize-mode: the target pane enters customize mode, which reads and
// changes key bindings through the operations below.
#include "commands/cmd_customize_exec.h"

#include "commands/cmd_find.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "commands/key_bindings.h"
#include "model/window_mode.h"
#include "modes/customize_mode.h"

exec_result
cmd_customize_mode_exec(parsed_command *cmd, queue_item *item)
{
	find_state *target = queue_item_target(item);
	if (target->wp == nullptr)
		return EXEC_DONE;
	pane_push_mode(target->wp, nullptr, &customize_mode_table, target, cmd->arguments.get());
	return EXEC_DONE;
}

static std::vector<std::string>
tables()
{
	std::vector<std::string> names;
	for (binding_table *t = key_table_first(); t != nullptr; t = key_table_next(t)) {
		// Only tables that hold at least one binding are offered.
		if (!t->bindings.empty())
			names.push_back(t->name);
	}
	return names;
}

static customize_binding
describe(binding_table *table, const binding_entry &b)
{
	customize_binding out;
	out.key = b.key;
	out.has_note = b.has_note;
	out.note = b.note;
	out.repeat = (b.flags & KEY_BINDING_REPEAT) != 0;
	out.command = cmd_list_to_text(b.commands.list, false);
	// is_default compares list pointers, so a binding counts as default only while it still shares
	// the default's command list, not merely when the text is equal.
	if (binding_entry *def = key_bindings_lookup_default(table, b.key)) {
		out.has_default = true;
		out.is_default = def->commands.list == b.commands.list;
		out.default_command = cmd_list_to_text(def->commands.list, false);
	}
	return out;
}

static std::vector<customize_binding>
bindings(const char *name)
{
	std::vector<customize_binding> out;
	binding_table *table = key_table_find(name, false);
	// An unknown table yields no bindings rather than an error.
	if (table == nullptr)
		return out;
	// Bindings are described in the table's own iteration order.
	for (auto &[key, b] : table->bindings)
		out.push_back(describe(table, b));
	return out;
}

static binding_entry *
find_binding(const char *name, keycode key)
{
	binding_table *table = key_table_find(name, false);
	return table != nullptr ? key_bindings_lookup(table, key) : nullptr;
}

static bool
binding(const char *name, keycode key, customize_binding *out)
{
	binding_entry *b = find_binding(name, key);
	if (b == nullptr)
		return false;
	*out = describe(key_table_find(name, false), *b);
	return true;
}

static void
set_repeat(const char *name, keycode key, bool repeat)
{
	// Unknown tables or keys are ignored.
	if (binding_entry *b = find_binding(name, key)) {
		if (repeat)
			b->flags |= KEY_BINDING_REPEAT;
		else
			b->flags &= ~KEY_BINDING_REPEAT;
	}
}

static void
set_note(const char *name, keycode key, const char *note)
{
	if (binding_entry *b = find_binding(name, key)) {
		b->has_note = true;
		b->note = note;
	}
}

static bool
set_commands(const char *name, keycode key, const char *text, std::string *cause)
{
	binding_entry *b = find_binding(name, key);
	// A missing binding is not an error: nothing changes and success is returned.
	if (b == nullptr)
		return true;
	// The text is parsed without a request; on failure the parser's message goes to *cause and the
	// binding keeps its old commands.
	parse_outcome out = parse_commands_text(text, nullptr);
	if (out.status != PARSE_OK) {
		*cause = out.error;
		return false;
	}
	b->commands = std::move(out.commands);
	return true;
}

static void
read_target(find_state *fs, session **s, winlink **wl, window_pane **wp)
{
	*s = fs->s;
	*wl = fs->wl;
	*wp = fs->wp;
}

static void
target_of_pane(window_pane *wp, session **s, winlink **wl)
{
	find_state fs;
	// The outputs are left untouched when the pane cannot be resolved, so callers keep whatever
	// they set beforehand.
	if (cmd_find_from_pane(&fs, wp, 0) == 0) {
		*s = fs.s;
		*wl = fs.wl;
	}
}

// The host operations customize mode calls; removing and restoring bindings go straight to the
// key-binding functions.
static const customize_host_ops customize_ops = {
	.tables = tables,
	.bindings = bindings,
	.binding = binding,
	.set_repeat = set_repeat,
	.set_note = set_note,
	.set_commands = set_commands,
	.remove = key_bindings_remove,
	.restore = key_bindings_restore,
	.read_target = read_target,
	.target_of_pane = target_of_pane,
};

void
cmd_customize_install()
{
	customize_mode_install(&customize_ops);
}
