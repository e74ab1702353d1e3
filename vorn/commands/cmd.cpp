// The command table, lookup, building and printing commands, command lists
// and argument vectors.
#include "commands/cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_queue.h"

// Ends with nullptr, which the lookup loops use as their stop; command_table_size leaves it out of
// the count.
const command_entry *const command_table[] = {
	&cmd_attach_session_entry,
	&cmd_bind_key_entry,
	&cmd_break_pane_entry,
	&cmd_capture_pane_entry,
	&cmd_choose_buffer_entry,
	&cmd_choose_client_entry,
	&cmd_choose_tree_entry,
	&cmd_clear_history_entry,
	&cmd_clear_prompt_history_entry,
	&cmd_clock_mode_entry,
	&cmd_command_prompt_entry,
	&cmd_confirm_before_entry,
	&cmd_copy_mode_entry,
	&cmd_customize_mode_entry,
	&cmd_delete_buffer_entry,
	&cmd_detach_client_entry,
	&cmd_display_menu_entry,
	&cmd_display_message_entry,
	&cmd_display_popup_entry,
	&cmd_display_panes_entry,
	&cmd_find_window_entry,
	&cmd_has_session_entry,
	&cmd_if_shell_entry,
	&cmd_join_pane_entry,
	&cmd_kill_pane_entry,
	&cmd_kill_server_entry,
	&cmd_kill_session_entry,
	&cmd_kill_window_entry,
	&cmd_last_pane_entry,
	&cmd_last_window_entry,
	&cmd_link_window_entry,
	&cmd_list_buffers_entry,
	&cmd_list_clients_entry,
	&cmd_list_commands_entry,
	&cmd_list_keys_entry,
	&cmd_list_panes_entry,
	&cmd_list_sessions_entry,
	&cmd_list_windows_entry,
	&cmd_load_buffer_entry,
	&cmd_lock_client_entry,
	&cmd_lock_server_entry,
	&cmd_lock_session_entry,
	&cmd_move_pane_entry,
	&cmd_move_window_entry,
	&cmd_new_session_entry,
	&cmd_new_window_entry,
	&cmd_next_layout_entry,
	&cmd_next_window_entry,
	&cmd_paste_buffer_entry,
	&cmd_pipe_pane_entry,
	&cmd_previous_layout_entry,
	&cmd_previous_window_entry,
	&cmd_refresh_client_entry,
	&cmd_rename_session_entry,
	&cmd_rename_window_entry,
	&cmd_resize_pane_entry,
	&cmd_resize_window_entry,
	&cmd_respawn_pane_entry,
	&cmd_respawn_window_entry,
	&cmd_restore_sessions_entry,
	&cmd_rotate_window_entry,
	&cmd_run_shell_entry,
	&cmd_save_buffer_entry,
	&cmd_select_layout_entry,
	&cmd_select_pane_entry,
	&cmd_select_window_entry,
	&cmd_send_keys_entry,
	&cmd_send_prefix_entry,
	&cmd_server_access_entry,
	&cmd_server_upgrade_entry,
	&cmd_set_buffer_entry,
	&cmd_set_environment_entry,
	&cmd_set_hook_entry,
	&cmd_set_option_entry,
	&cmd_set_window_option_entry,
	&cmd_show_buffer_entry,
	&cmd_show_environment_entry,
	&cmd_show_hooks_entry,
	&cmd_show_messages_entry,
	&cmd_show_options_entry,
	&cmd_show_prompt_history_entry,
	&cmd_show_window_options_entry,
	&cmd_source_file_entry,
	&cmd_split_window_entry,
	&cmd_start_server_entry,
	&cmd_suspend_client_entry,
	&cmd_swap_pane_entry,
	&cmd_swap_window_entry,
	&cmd_switch_client_entry,
	&cmd_unbind_key_entry,
	&cmd_unlink_window_entry,
	&cmd_wait_for_entry,
	nullptr,
};

size_t
command_table_size()
{
	return std::size(command_table) - 1;
}

// Fails the item, reporting through the item_error service when one is set and through the queue's
// error text otherwise.
exec_result
cmd_exec_unavailable(parsed_command *cmd, queue_item *item)
{
	const cmd_services *services = cmd_services_get();
	std::string message = "command ";
	message += cmd->entry->name;
	message += " is not available yet";
	if (services->item_error != nullptr)
		services->item_error(item, message.c_str());
	else
		cmdq_error_text(item, message.c_str());
	return EXEC_ERROR;
}

// Template callback that accepts either a { } block or a string for every positional argument,
// whatever its index.
args_expect
cmd_args_commands_or_string(args *, unsigned, std::string *)
{
	return ARGS_EXPECT_COMMANDS_OR_STRING;
}

static bool
begins_with(std::string_view s, std::string_view prefix)
{
	// substr clamps to the string's length, so a prefix longer than s simply compares unequal.
	return s.substr(0, prefix.size()) == prefix;
}

// An alias wins at once; otherwise a unique prefix or an exact name. An
// exact name stops the scan, so it wins over later entries it prefixes.
const command_entry *
command_lookup(std::string_view name, std::string *cause)
{
	const command_entry *found = nullptr;
	bool ambiguous = false;
	for (const command_entry *const *e = command_table; *e != nullptr; e++) {
		const command_entry *entry = *e;
		// An alias must match the whole name, and it clears any ambiguity seen so far.
		if (entry->alias != nullptr && name == entry->alias) {
			found = entry;
			ambiguous = false;
			break;
		}
		if (!begins_with(entry->name, name))
			continue;
		// A second prefix match marks the name ambiguous: "swap" matches swap-pane and then
		// swap-window.
		if (found != nullptr)
			ambiguous = true;
		found = entry;
		if (name == entry->name)
			break;
	}
	if (ambiguous) {
		std::string list;
		for (const command_entry *const *e = command_table; *e != nullptr; e++) {
			if (!begins_with((*e)->name, name))
				continue;
			// The candidate list stops before it would reach 8192 bytes, and the names after that
			// point are left off.
			size_t add = strlen((*e)->name) + (list.empty() ? 0 : 2);
			if (list.size() + add >= 8192)
				break;
			if (!list.empty())
				list += ", ";
			list += (*e)->name;
		}
		*cause = "ambiguous command: " + std::string(name) + ", could be: " + list;
		return nullptr;
	}
	if (found == nullptr) {
		*cause = "unknown command: " + std::string(name);
		return nullptr;
	}
	return found;
}

// Reads aliases as name=value strings from the alias_list service and skips entries without '='.
// The first entry whose text before its first '=' equals name wins, so "ab=list-keys" maps ab to
// list-keys.
bool
command_alias_expansion(std::string_view name, std::string *value)
{
	const cmd_services *services = cmd_services_get();
	if (services->alias_list == nullptr)
		return false;
	std::vector<std::string> list;
	services->alias_list(&list);
	for (const auto &element : list) {
		size_t equals = element.find('=');
		if (equals == std::string::npos)
			continue;
		if (std::string_view(element).substr(0, equals) == name) {
			*value = element.substr(equals + 1);
			return true;
		}
	}
	return false;
}

std::unique_ptr<parsed_command>
command_build(
    std::span<const args_item> values, const std::string &file, unsigned line, std::string *cause)
{
	// values[0] must be a string naming the command; a { } block there counts as no command.
	if (values.empty() || values[0].kind != ARGS_ITEM_STRING) {
		*cause = "no command";
		return nullptr;
	}
	const command_entry *entry = command_lookup(values[0].string, cause);
	if (entry == nullptr)
		return nullptr;
	std::string why;
	std::unique_ptr<args> a = args_parse(&entry->args, values, &why);
	if (a == nullptr) {
		// An empty why from args_parse means usage should be shown instead of a specific error.
		if (why.empty())
			*cause = std::string("usage: ") + entry->name + " " + entry->usage;
		else
			*cause = std::string("command ") + entry->name + ": " + why;
		return nullptr;
	}
	auto cmd = std::make_unique<parsed_command>();
	cmd->entry = entry;
	cmd->arguments = std::move(a);
	cmd->file = file;
	cmd->line = line;
	return cmd;
}

// Keeps the source's group so cmd_list_copy can tell where groups change; the arguments are copied
// with argv substituted.
std::unique_ptr<parsed_command>
command_duplicate(const parsed_command *cmd, std::span<const std::string> argv)
{
	auto out = std::make_unique<parsed_command>();
	out->entry = cmd->entry;
	out->arguments = args_copy(cmd->arguments.get(), argv);
	out->group = cmd->group;
	out->file = cmd->file;
	out->line = cmd->line;
	return out;
}

std::string
command_to_text(const parsed_command *cmd)
{
	std::string a = args_to_text(cmd->arguments.get());
	if (a.empty())
		return cmd->entry->name;
	return std::string(cmd->entry->name) + " " + a;
}

// Group numbers start at 1 and only grow. Each new list and each transfer takes a fresh one, so
// commands that share a number print as one group.
static unsigned next_group = 1;

cmd_list_handle
cmd_list_create()
{
	auto list = std::make_unique<cmd_list>();
	list->group = next_group++;
	return cmd_list_handle(list.release());
}

void
cmd_list_addref(cmd_list *list)
{
	list->references++;
}

void
cmd_list_unref(cmd_list *list)
{
	// Each addref must be matched by one unref; the unref that brings the count to zero deletes
	// the list.
	if (--list->references == 0)
		delete list;
}

void
cmd_list_push(cmd_list *list, std::unique_ptr<parsed_command> cmd)
{
	cmd->group = list->group;
	list->commands.push_back(std::move(cmd));
}

// Renumbers the moved commands into list's group, so they print joined by a single ';'. from is
// left empty but still alive.
void
cmd_list_absorb(cmd_list *list, cmd_list *from)
{
	for (auto &cmd : from->commands) {
		cmd->group = list->group;
		list->commands.push_back(std::move(cmd));
	}
	from->commands.clear();
}

// Moved commands keep their own groups; list then takes a fresh group, so commands pushed later
// start a group of their own.
void
cmd_list_transfer(cmd_list *list, cmd_list *from)
{
	for (auto &cmd : from->commands)
		list->commands.push_back(std::move(cmd));
	from->commands.clear();
	list->group = next_group++;
}

cmd_list_handle
cmd_list_copy(const cmd_list *list, std::span<const std::string> argv)
{
	cmd_list_handle copy = cmd_list_create();
	cmd_list *out = copy.list;
	// Each change of group in the source gives the copy a fresh number, so group boundaries
	// survive. With commands grouped 5,5,7 under list group 5, a copy created as 9 yields 9,9,10
	// when next_group is 10.
	unsigned previous = list->group;
	for (const auto &cmd : list->commands) {
		if (cmd->group != previous) {
			out->group = next_group++;
			previous = cmd->group;
		}
		cmd_list_push(out, command_duplicate(cmd.get(), argv));
	}
	// Both texts are built only when logging is on, since printing a list costs a full walk.
	if (log_level() > 0) {
		log_line("cmd_list_copy: %s", cmd_list_to_text(list, false).c_str());
		log_line("cmd_list_copy: %s", cmd_list_to_text(out, false).c_str());
	}
	return copy;
}

std::string
cmd_list_to_text(const cmd_list *list, bool escape_separators)
{
	// Commands in one group are joined by ';' and a change of group by ';;', with both
	// backslash-escaped on request; groups 1,1,2 print as "a ; b ;; c".
	const char *same = escape_separators ? " \\; " : " ; ";
	const char *other = escape_separators ? " \\;\\; " : " ;; ";
	std::string out;
	const parsed_command *previous = nullptr;
	for (const auto &cmd : list->commands) {
		if (previous != nullptr)
			out += previous->group == cmd->group ? same : other;
		out += command_to_text(cmd.get());
		previous = cmd.get();
	}
	return out;
}

bool
cmd_list_every_flag(const cmd_list *list, int flag)
{
	// True only when each entry has every bit of flag; an empty list gives true.
	for (const auto &cmd : list->commands)
		if ((cmd->entry->flags & flag) != flag)
			return false;
	return true;
}

bool
cmd_list_some_flag(const cmd_list *list, int flag)
{
	// True when any entry has any bit of flag; an empty list gives false.
	for (const auto &cmd : list->commands)
		if ((cmd->entry->flags & flag) != 0)
			return true;
	return false;
}

std::string
cmd_list_dump(const cmd_list *list)
{
	std::string out;
	std::vector<unsigned> seen;
	// Groups are numbered from 0 by first appearance, not by group number; groups 7,7,3 print as
	// 0:, 0:, 1:, each followed by the command's line.
	for (const auto &cmd : list->commands) {
		size_t ordinal = 0;
		while (ordinal < seen.size() && seen[ordinal] != cmd->group)
			ordinal++;
		if (ordinal == seen.size())
			seen.push_back(cmd->group);
		out += std::to_string(ordinal) + ":" + std::to_string(cmd->line) + " " +
		    command_to_text(cmd.get()) + "\n";
	}
	return out;
}

void
argv_prepend(std::vector<std::string> *argv, std::string_view arg)
{
	argv->insert(argv->begin(), std::string(arg));
}

void
argv_append(std::vector<std::string> *argv, std::string_view arg)
{
	argv->emplace_back(arg);
}

int
cmd_pack_argv(std::span<const std::string> argv, char *buf, size_t len)
{
	// Writes each string with its NUL, back to back. It returns -1 once the next one does not fit,
	// with the earlier ones already written; strlen cuts a string at any embedded NUL.
	for (const auto &s : argv) {
		size_t need = strlen(s.c_str()) + 1;
		if (need > len)
			return -1;
		memcpy(buf, s.c_str(), need);
		buf += need;
		len -= need;
	}
	return 0;
}

int
cmd_unpack_argv(const char *buf, size_t len, int argc, std::vector<std::string> *argv)
{
	argv->clear();
	// argc 0 succeeds with an empty argv, even for an empty buffer.
	if (argc == 0)
		return 0;
	if (argc < 0 || len == 0)
		return -1;
	std::string copy(buf, len);
	// Forcing the last byte to NUL keeps every strlen inside the buffer when the sender left it
	// unterminated; that byte's character is lost.
	copy[len - 1] = '\0';
	size_t at = 0;
	for (int i = 0; i < argc; i++) {
		// Fewer strings than argc clears argv and fails: "a\0b\0" with argc 3 reaches at 4 equal
		// to len on the third.
		if (at >= len) {
			argv->clear();
			return -1;
		}
		const char *s = copy.c_str() + at;
		size_t n = strlen(s);
		argv->emplace_back(s, n);
		log_line("cmd_unpack_argv: argv[%d]=%s", i, s);
		at += n + 1;
	}
	return 0;
}

std::string
cmd_stringify_argv(std::span<const std::string> argv)
{
	// Joins the words quoted by args_quote_word with single spaces, logging each word and its
	// quoted form.
	std::string out;
	for (const auto &s : argv) {
		if (!out.empty())
			out.push_back(' ');
		std::string quoted = args_quote_word(s);
		log_line("cmd_stringify_argv: %s -> %s", s.c_str(), quoted.c_str());
		out += quoted;
	}
	return out;
}
