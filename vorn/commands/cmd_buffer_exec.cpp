// Run operations of the paste buffer commands: set-buffer, delete-buffer,
// list-buffers, show-buffer, save-buffer, load-buffer and paste-buffer.
// Files are named relative to the client's working directory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "commands/arguments.h"
#include "base/callback_arg.h"
#include "commands/cmd_option_exec.h"
#include "commands/cmd_host.h"
#include "commands/cmd_queue.h"
#include "emulation/screen.h"
#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"
#include "format/format.h"
#include "model/client.h"
#include "model/paste.h"
#include "model/window.h"
#include "terminal/tty.h"

#define LIBBSD_NETBSD_VIS
#include <bsd/vis.h>

namespace {

// The -b buffer ("no buffer %s") or the most recent one; *none is set when
// there are no buffers at all.
buffer_entry *
chosen_buffer(queue_item *item, const args *a, bool *failed)
{
	*failed = false;
	// With -b the lookup is strict: an unknown name is reported and flagged as a failure, so the
	// null return here must not be read as "no buffers".
	if (const char *name = args_flag_text(a, 'b')) {
		buffer_entry *pb = buffers_by_name(name);
		if (pb == nullptr) {
			cmdq_error(item, "no buffer %s", name);
			*failed = true;
		}
		return pb;
	}
	// Without -b, null here only means there are no buffers at all; callers tell the two cases
	// apart through *failed.
	return buffers_newest(nullptr);
}

// The named buffer, or the most recent one when there is none of that name.
buffer_entry *
named_or_newest(const args *a)
{
	const char *name = args_flag_text(a, 'b');
	buffer_entry *pb = name != nullptr ? buffers_by_name(name) : nullptr;
	return pb != nullptr ? pb : buffers_newest(nullptr);
}

void
send_to_clipboard(queue_item *item, const std::string &data)
{
	client *tc = queue_item_target_client(item);
	// The clipboard copy goes only to a target client that is attached to a session and has a
	// terminal; otherwise it is silently dropped.
	if (tc != nullptr && tc->session != nullptr && tc->tty != nullptr)
		tty_send_clipboard(tc->tty.get(), nullptr, data.data(), data.size());
}

std::string
resolved_path(queue_item *item, const std::string &path)
{
	// Empty, absolute and "-" paths pass through unchanged; others are joined to the client's
	// working directory, so "out.txt" under "/home/u" becomes "/home/u/out.txt".
	if (path.empty() || path[0] == '/' || path == "-")
		return path;
	return client_working_directory(queue_item_client(item), queue_item_target(item)->s) + "/" +
	    path;
}

} // namespace

exec_result
cmd_set_buffer_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	// delete-buffer shares this run operation; it and -n (rename) both act on the -b buffer, or on
	// the newest when -b is absent or names no buffer.
	bool deleting = strcmp(cmd->entry->name, "delete-buffer") == 0;
	if (deleting || args_flag_text(a, 'n') != nullptr) {
		buffer_entry *pb = named_or_newest(a);
		if (pb == nullptr) {
			cmdq_error(item, "no buffer");
			return EXEC_ERROR;
		}
		if (deleting) {
			buffers_delete(pb);
			return EXEC_DONE;
		}
		std::string cause;
		std::string old = buffer_entry_name(pb);
		if (!buffers_rename(old.c_str(), args_flag_text(a, 'n'), &cause)) {
			cmdq_error(item, "%s", cause.c_str());
			return EXEC_ERROR;
		}
		return EXEC_DONE;
	}
	if (args_positional_count(a) != 1) {
		cmdq_error(item, "no data specified");
		return EXEC_ERROR;
	}
	std::string added = args_positional_text(a, 0);
	// Empty data leaves every buffer untouched and is not an error.
	if (added.empty())
		return EXEC_DONE;
	const char *name = args_flag_text(a, 'b');
	buffer_entry *pb = name != nullptr ? buffers_by_name(name) : nullptr;
	std::string data;
	// -a only appends when -b names an existing buffer: with buffer "ab" and data "cd" the stored
	// text is "abcd"; otherwise the new data stands alone.
	if (args_flag_count(a, 'a') != 0 && pb != nullptr) {
		size_t size;
		const char *old = buffer_entry_data(pb, &size);
		data.assign(old, size);
	}
	data += added;
	// The clipboard receives the combined text, before the store takes ownership of it.
	if (args_flag_count(a, 'w') != 0)
		send_to_clipboard(item, data);
	std::string cause;
	if (!buffers_store(std::move(data), name, &cause)) {
		cmdq_error(item, "%s", cause.c_str());
		return EXEC_ERROR;
	}
	return EXEC_DONE;
}

exec_result
cmd_list_buffers_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	const char *fmt = args_flag_text(a, 'F');
	if (fmt == nullptr)
		fmt = "#{buffer_name}: #{buffer_size} bytes: \"#{buffer_sample}\"";
	const char *filter = args_flag_text(a, 'f');
	// Each buffer gets a fresh format context so its buffer_* variables are set; -f keeps a buffer
	// only when its expanded filter is true, and then -F (or the default line) is printed.
	for (buffer_entry *pb = buffers_walk(nullptr); pb != nullptr; pb = buffers_walk(pb)) {
		format_context_ptr ft_owner =
		    format_context_create(queue_item_client(item), item, 0, 0);
		format_context *ft = ft_owner.get();
		ft->pb = pb;
		format_defaults(ft, nullptr, nullptr, nullptr, nullptr);
		if (filter == nullptr || format_truth(format_expand_text(ft, filter)))
			cmdq_print(item, "%s", format_expand_text(ft, fmt).c_str());
	}
	return EXEC_DONE;
}

exec_result
cmd_save_buffer_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	bool failed;
	buffer_entry *pb = chosen_buffer(item, a, &failed);
	if (failed)
		return EXEC_ERROR;
	if (pb == nullptr) {
		cmdq_error(item, "no buffers");
		return EXEC_ERROR;
	}
	size_t size;
	const char *data = buffer_entry_data(pb, &size);
	client *c = queue_item_client(item);
	std::string path = "-";
	// show-buffer prints into the item when the client is attached or in control mode, escaping
	// non-printables in C style; with no such client it falls through and writes the data to "-"
	// as save-buffer would.
	if (strcmp(cmd->entry->name, "show-buffer") == 0) {
		if (c != nullptr && (c->session != nullptr || (c->flags & client_flag_control))) {
			std::string shown = utf8_escape_alloc(
			    std::string_view(data, size), VIS_OCTAL | VIS_CSTYLE | VIS_TAB);
			// One printed line per line of the data.
			size_t start = 0;
			while (start < shown.size()) {
				size_t nl = shown.find('\n', start);
				if (nl == std::string::npos)
					nl = shown.size();
				cmdq_print(item, "%s", shown.substr(start, nl - start).c_str());
				start = nl + 1;
			}
			return EXEC_DONE;
		}
	} else
		path = cmdq_expand(item, queue_item_target(item), args_positional_text(a, 0));

	struct save_run {
		queue_item *item;
		std::string path;
	};
	// The run record is handed to the callback, which takes ownership back; the reference below
	// stays valid because moving the unique_ptr does not move the record itself.
	auto run = std::make_unique<save_run>(save_run{ item, resolved_path(item, path) });
	const std::string &to = run->path;
	// -a opens the file for appending rather than replacing it.
	cmd_host()->stream_write(
	    c, to, args_flag_count(a, 'a') != 0 ? O_APPEND : 0, std::string(data, size),
	    [](int error, void *arg) {
		    auto run = callback_arg_take<save_run>(arg);
		    // Write errors are not reported to a client that has gone away, but the item is
		    // resumed in every case, which ends the EXEC_WAIT returned below.
		    if (error != 0 && !cmd_host()->stream_client_gone(queue_item_client(run->item)))
			    cmdq_error(run->item, "%s: %s", run->path.c_str(), strerror(error));
		    queue_item_resume(run->item);
	    },
	    callback_arg_give(std::move(run)));
	return EXEC_WAIT;
}

namespace {

// State that load-buffer hands to load_done through the callback argument; name is used only when
// named is set, otherwise the data is stored with a null name.
struct load_run {
	queue_item *item = nullptr; // waiting
	std::string path;
	bool named = false;
	std::string name;
	bool clipboard = false;
};

void
load_done(int error, std::string &data, void *arg)
{
	auto run = callback_arg_take<load_run>(arg);
	// A gone client gets no error and no new buffer, and empty data stores nothing; the waiting
	// item is resumed on every path.
	if (cmd_host()->stream_client_gone(queue_item_client(run->item)))
		;
	else if (error != 0)
		cmdq_error(run->item, "%s: %s", run->path.c_str(), strerror(error));
	else if (!data.empty()) {
		if (run->clipboard)
			send_to_clipboard(run->item, data);
		std::string cause;
		if (!buffers_store(
		        std::move(data), run->named ? run->name.c_str() : nullptr, &cause))
			cmdq_error(run->item, "%s", cause.c_str());
	}
	queue_item_resume(run->item);
}

} // namespace

exec_result
cmd_load_buffer_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	auto run = std::make_unique<load_run>();
	run->item = item;
	// The path is expanded as a format for the target and then resolved as save-buffer does; the
	// item waits until load_done resumes it.
	run->path = resolved_path(
	    item, cmdq_expand(item, queue_item_target(item), args_positional_text(a, 0)));
	if (const char *name = args_flag_text(a, 'b')) {
		run->named = true;
		run->name = name;
	}
	run->clipboard = args_flag_count(a, 'w') != 0;
	const std::string &from = run->path;
	cmd_host()->stream_read(queue_item_client(item), from, load_done,
	    callback_arg_give(std::move(run)), nullptr, SIZE_MAX);
	return EXEC_WAIT;
}

exec_result
cmd_paste_buffer_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	window_pane *wp = queue_item_target(item)->wp;
	bool failed;
	buffer_entry *pb = chosen_buffer(item, a, &failed);
	if (failed)
		return EXEC_ERROR;
	// No buffers or no target pane is not an error.
	if (pb == nullptr || wp == nullptr)
		return EXEC_DONE;
	// A pane with input off receives nothing, yet -d still deletes the buffer.
	if (!(wp->flags & pane_flag_input_off)) {
		std::string sep;
		// Each newline in the buffer becomes the -s separator, else "\n" with -r or "\r" by
		// default, so "a\nb" is sent as "a\rb".
		if (const char *s = args_flag_text(a, 's'))
			sep = s;
		else
			sep = args_flag_count(a, 'r') != 0 ? "\n" : "\r";
		// Bracket markers are added only with -p and only when the pane's screen has bracketed
		// paste mode on; the two six-byte markers account for the 12 extra bytes reserved.
		bool bracket =
		    args_flag_count(a, 'p') != 0 && (wp->screen->mode & MODE_BRACKETPASTE);
		size_t size;
		const char *data = buffer_entry_data(pb, &size);
		std::string out;
		out.reserve(size + 12);
		if (bracket)
			out += "\033[200~";
		for (size_t i = 0; i < size; i++) {
			if (data[i] == '\n')
				out += sep;
			else
				out += data[i];
		}
		if (bracket)
			out += "\033[201~";
		pane_queue_input(wp, out.data(), out.size());
	}
	if (args_flag_count(a, 'd') != 0)
		buffers_delete(pb);
	return EXEC_DONE;
}
