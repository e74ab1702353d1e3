// Control mode: the client's descriptors, lines read as commands, lines and
// pane output written in order with flow control.
#include "control/control.h"
#include "control/control_private.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <unistd.h>

#include "base/event_loop.h"
#include "base/log.h"
#include "base/osdep.h"
#include "base/str_printf.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "model/client.h"
#include "model/session.h"
#include "model/window.h"

// Below this many bytes in the output buffer the write handler runs.
static constexpr size_t control_low_water = 512;
// The write handler fills the output buffer up to this many bytes.
static constexpr size_t control_high_water = 8192;
// Each pending pane gets at least this many bytes per pass.
static constexpr size_t control_min_write = 32;
// Output this old (milliseconds) disconnects a client without pause-after.
static constexpr uint64_t control_max_age = 300000;

static uint64_t (*clock_now)() = monotonic_ms;

void
control_set_clock(uint64_t (*now)())
{
	clock_now = now != nullptr ? now : monotonic_ms;
}

void
bufferevent_release_fn::operator()(bufferevent *bev) const
{
	bufferevent_free(bev);
}

static void
state_free(control_client_state *cs)
{
	delete cs;
}

control_client_state *
control_state(const client *c)
{
	return c->control.get();
}

static bufferevent *
output_event(control_client_state *cs)
{
	return cs->output_io != nullptr ? cs->output_io.get() : cs->input_io.get();
}

static evbuffer *
output_buffer(control_client_state *cs)
{
	return bufferevent_get_output(output_event(cs));
}

static void
enable_write(control_client_state *cs)
{
	bufferevent *bev = output_event(cs);
	bufferevent_enable(bev, EV_WRITE);
	// The write handler runs when the descriptor takes bytes and the
	// buffer is at the low-water mark. A buffer that emptied just as the
	// client stopped reading is never written again, and would keep the
	// output queued here out of the buffer, which is what tells the pane's
	// reading to wait: run the handler from the loop instead.
	if (evbuffer_get_length(bufferevent_get_output(bev)) <= control_low_water)
		bufferevent_trigger(bev, EV_WRITE, BEV_TRIG_DEFER_CALLBACKS);
}

static control_pane_state *
pane_get(control_client_state *cs, uint32_t id)
{
	auto it = cs->panes.find(id);
	return it != cs->panes.end() ? &it->second : nullptr;
}

// The end of the pane's output as an offset: what was drained plus what is
// in the read buffer.
static size_t
pane_output_end(window_pane *wp)
{
	size_t length = 0;
	if (wp->io_event != nullptr)
		length = evbuffer_get_length(bufferevent_get_input(wp->io_event.get()));
	return wp->buffer_base + length;
}

static control_pane_state *
pane_add(control_client_state *cs, window_pane *wp)
{
	control_pane_state *cp = pane_get(cs, wp->id);
	if (cp != nullptr)
		return cp;
	cp = &cs->panes[wp->id];
	cp->pane = wp->id;
	cp->offset = cp->queued = wp->offset;
	return cp;
}

// The output of the dropped blocks is skipped: the next block starts where
// they ended.
static void
pane_drop_blocks(control_client_state *cs, control_pane_state *cp)
{
	for (auto it : cp->pane_blocks)
		cs->block_queue.erase(it);
	cp->pane_blocks.clear();
	cp->offset = cp->queued;
}

static void
pane_not_pending(control_client_state *cs, control_pane_state *cp)
{
	if (!cp->pending)
		return;
	cp->pending = false;
	std::erase(cs->pending_panes, cp->pane);
}

static void too_far_behind(client *c, control_client_state *cs);

// Bytes waiting for the client (see control_max_queued).
static size_t
queued_bytes(control_client_state *cs)
{
	size_t n = cs->line_bytes + evbuffer_get_length(output_buffer(cs));
	for (auto &[id, cp] : cs->panes) {
		if (!(cp.flags & (control_pane_flag_off | control_pane_flag_paused)))
			n += cp.queued - cp.offset;
	}
	return n;
}

static void
write_line_now(client *c, control_client_state *cs, const std::string &line)
{
	evbuffer *out = output_buffer(cs);
	evbuffer_add(out, line.data(), line.size());
	evbuffer_add(out, "\n", 1);
	(void)c;
}

// Writes the stored lines at the front of the queue.
static void
flush_lines(client *c, control_client_state *cs)
{
	while (!cs->block_queue.empty() && cs->block_queue.front().size == 0) {
		output_block &b = cs->block_queue.front();
		log_line("%s: %s: flushing line: %s", "control_flush_all_blocks", c->name.c_str(),
		    b.line.c_str());
		write_line_now(c, cs, b.line);
		cs->line_bytes -= b.line.size() + 1;
		cs->block_queue.pop_front();
	}
}

void
control_write_text(client *c, const std::string &line)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr || cs->discarding)
		return;
	if (cs->block_queue.empty()) {
		log_line(
		    "%s: %s: writing line: %s", "control_vwrite", c->name.c_str(), line.c_str());
		write_line_now(c, cs, line);
	} else {
		log_line(
		    "%s: %s: storing line: %s", "control_write", c->name.c_str(), line.c_str());
		output_block b;
		b.line = line;
		b.t = clock_now();
		cs->line_bytes += line.size() + 1;
		cs->block_queue.push_back(std::move(b));
	}
	// Lines alone (command output for a client that sends commands but
	// never reads) have no pane to pause.
	if (cs->line_bytes + evbuffer_get_length(output_buffer(cs)) >= control_max_queued) {
		too_far_behind(c, cs);
		return;
	}
	enable_write(cs);
}

void
control_write(client *c, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string line = string_vprintf(fmt, ap);
	va_end(ap);
	control_write_text(c, line);
}

// Drops every block and what waits to be written, and everything written
// later: the client is leaving.
static void
discard_output(control_client_state *cs)
{
	cs->discarding = true;
	// A buffered event keeps the start of its output frozen outside its
	// own callbacks.
	evbuffer *out = output_buffer(cs);
	evbuffer_unfreeze(out, 1);
	evbuffer_drain(out, evbuffer_get_length(out));
	evbuffer_freeze(out, 1);
	for (auto &[id, cp] : cs->panes) {
		cp.pane_blocks.clear();
		cp.pending = false;
	}
	cs->pending_panes.clear();
	cs->block_queue.clear();
	cs->line_bytes = 0;
}

static void
too_far_behind(client *c, control_client_state *cs)
{
	c->exit_text = "too far behind";
	c->flags |= client_flag_exit_pending;
	discard_output(cs);
}

static void
pause_pane(client *c, control_client_state *cs, control_pane_state *cp)
{
	cp->flags |= control_pane_flag_paused;
	pane_drop_blocks(cs, cp);
	pane_not_pending(cs, cp);
	control_write(c, "%%pause %%%u", cp->pane);
}

// The pane stops for the client (pause-after) or the client leaves.
static void
fall_behind(client *c, control_client_state *cs, control_pane_state *cp)
{
	if (c->flags & client_flag_pause_after)
		pause_pane(c, cs, cp);
	else
		too_far_behind(c, cs);
}

// Whether the pane may go on: a pane whose oldest block is too old is
// paused (pause-after) or its client told to leave.
static bool
check_age(client *c, control_client_state *cs, control_pane_state *cp)
{
	if (cp->pane_blocks.empty())
		return true;
	uint64_t t = clock_now();
	uint64_t first = cp->pane_blocks.front()->t;
	uint64_t age = t > first ? t - first : 0;
	log_line("%s: %s: %%%u is %llu behind", "control_check_age", c->name.c_str(), cp->pane,
	    (unsigned long long)age);
	uint64_t limit = (c->flags & client_flag_pause_after) ? c->pause_after_ms : control_max_age;
	if (age < limit)
		return true;
	fall_behind(c, cs, cp);
	return false;
}

// Whether the pane may go on: a client with too many bytes waiting is as
// far behind as one whose output is too old.
static bool
check_size(client *c, control_client_state *cs, control_pane_state *cp)
{
	size_t queued = queued_bytes(cs);
	if (queued < control_max_queued)
		return true;
	log_line("%s: %s: %zu bytes queued at %%%u", "control_check_size", c->name.c_str(), queued,
	    cp->pane);
	fall_behind(c, cs, cp);
	return false;
}

static bool
client_attached(const client *c)
{
	return c->session != nullptr && !(c->flags & client_flags_unattached);
}

void
control_write_output(client *c, window_pane *wp)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr || cs->discarding || c->session == nullptr ||
	    !session_shows_window(c->session, wp->win))
		return;
	control_pane_state *cp = pane_get(cs, wp->id);
	if ((c->flags & client_flag_no_output) || !client_attached(c) ||
	    (cp != nullptr && (cp->flags & (control_pane_flag_off | control_pane_flag_paused)))) {
		log_line(
		    "%s: %s: ignoring pane %%%u", "control_write_output", c->name.c_str(), wp->id);
		if (cp != nullptr)
			cp->offset = cp->queued = pane_output_end(wp);
		return;
	}
	cp = pane_add(cs, wp);
	if (!check_age(c, cs, cp))
		return;
	size_t end = pane_output_end(wp);
	if (end <= cp->queued)
		return;
	size_t size = end - cp->queued;
	cp->queued = end;
	output_block b;
	b.pane = wp->id;
	b.size = size;
	b.t = clock_now();
	cs->block_queue.push_back(std::move(b));
	cp->pane_blocks.push_back(std::prev(cs->block_queue.end()));
	log_line("%s: %s: new output block of %zu for %%%u", "control_write_output",
	    c->name.c_str(), size, wp->id);
	if (!check_size(c, cs, cp))
		return;
	if (!cp->pending) {
		cp->pending = true;
		cs->pending_panes.push_back(wp->id);
		log_line(
		    "%s: %s: %%%u now pending", "control_write_output", c->name.c_str(), wp->id);
	}
	enable_write(cs);
}

void
control_pane_output(window_pane *wp)
{
	for (auto &owned : model().clients) {
		client *c = owned.get();
		if (c->control != nullptr && client_attached(c))
			control_write_output(c, wp);
	}
}

// Bytes below 32 and the backslash become a backslash and three octal
// digits; every other byte is sent as it is. Runs of plain bytes are
// appended whole: most output is plain text.
static void
append_escaped(std::string *out, const unsigned char *data, size_t size)
{
	size_t plain = 0;
	for (size_t i = 0; i < size; i++) {
		unsigned char ch = data[i];
		if (ch >= 32 && ch != '\\')
			continue;
		out->append((const char *)data + plain, i - plain);
		char esc[4] = { '\\', (char)('0' + (ch >> 6)), (char)('0' + ((ch >> 3) & 7)),
			(char)('0' + (ch & 7)) };
		out->append(esc, 4);
		plain = i + 1;
	}
	out->append((const char *)data + plain, size - plain);
}

// Appends size bytes of the pane's output from offset to the message.
static void
append_pane_data(std::string *message, window_pane *wp, size_t offset, size_t size)
{
	evbuffer *in = bufferevent_get_input(wp->io_event.get());
	size_t length = evbuffer_get_length(in);
	size_t start = offset - wp->buffer_base;
	if (offset < wp->buffer_base || start > length || length - start < size)
		fatal_plain("not enough data: %zu < %zu",
		    offset < wp->buffer_base || start > length ? (size_t)0 : length - start, size);
	evbuffer_ptr ptr;
	evbuffer_ptr_set(in, &ptr, start, EVBUFFER_PTR_SET);
	evbuffer_iovec vec[16];
	while (size > 0) {
		int n = evbuffer_peek(in, (ev_ssize_t)size, &ptr, vec, 16);
		int used = std::min(n, 16);
		for (int i = 0; i < used && size > 0; i++) {
			size_t take = std::min(size, vec[i].iov_len);
			append_escaped(message, (const unsigned char *)vec[i].iov_base, take);
			size -= take;
			evbuffer_ptr_set(in, &ptr, take, EVBUFFER_PTR_ADD);
		}
	}
}

static void
end_message(client *c, control_client_state *cs, std::string *message)
{
	if (message->empty())
		return;
	if (log_level() != 0)
		log_line("%s: %s: %.*s", "control_write_data", c->name.c_str(),
		    (int)message->size(), message->data());
	message->push_back('\n');
	evbuffer_add(output_buffer(cs), message->data(), message->size());
	message->clear();
}

// Writes up to limit bytes of the pane's blocks; false when the pane or
// the client stopped.
static bool
write_pane(
    client *c, control_client_state *cs, control_pane_state *cp, window_pane *wp, size_t limit)
{
	std::string message;
	size_t used = 0;
	while (!cp->pane_blocks.empty() && used < limit) {
		if (!check_age(c, cs, cp))
			return false;
		auto it = cp->pane_blocks.front();
		uint64_t now = clock_now();
		uint64_t age = now > it->t ? now - it->t : 0;
		if (log_level() != 0)
			log_line("%s: %s: output block %zu (age %llu) for %%%u (used %zu/%zu)",
			    "control_write_pending", c->name.c_str(), it->size,
			    (unsigned long long)age, cp->pane, used, limit);
		size_t take = std::min(it->size, limit - used);
		// Output of the pane's earlier program that went with its read
		// buffer before it was sent is skipped.
		size_t gone = 0;
		if (cp->offset < wp->buffer_base)
			gone = std::min(take, wp->buffer_base - cp->offset);
		if (take > gone) {
			if (message.empty()) {
				if (c->flags & client_flag_pause_after)
					message = string_printf("%%extended-output %%%u %llu : ",
					    cp->pane, (unsigned long long)age);
				else
					message = string_printf("%%output %%%u ", cp->pane);
			}
			append_pane_data(&message, wp, cp->offset + gone, take - gone);
		}
		cp->offset += take;
		it->size -= take;
		used += take;
		if (it->size == 0) {
			auto next = std::next(it);
			bool line_next = next != cs->block_queue.end() && next->size == 0;
			cs->block_queue.erase(it);
			cp->pane_blocks.pop_front();
			if (line_next) {
				end_message(c, cs, &message);
				flush_lines(c, cs);
			}
		}
	}
	end_message(c, cs, &message);
	return true;
}

static void
write_pending(client *c, control_client_state *cs)
{
	evbuffer *out = output_buffer(cs);
	while (evbuffer_get_length(out) < control_high_water && !cs->pending_panes.empty()) {
		size_t space = control_high_water - evbuffer_get_length(out);
		size_t count = cs->pending_panes.size();
		log_line("%s: %s: %zu bytes available, %zu panes", "control_write_callback",
		    c->name.c_str(), space, count);
		size_t limit = std::max(space / count / 3, control_min_write);
		std::deque<uint32_t> order = cs->pending_panes;
		for (uint32_t id : order) {
			if (evbuffer_get_length(out) >= control_high_water)
				break;
			control_pane_state *cp = pane_get(cs, id);
			if (cp == nullptr || !cp->pending)
				continue;
			window_pane *wp = pane_by_id(id);
			if (wp == nullptr || wp->fd == -1 || wp->io_event == nullptr ||
			    c->session == nullptr || !session_shows_window(c->session, wp->win))
				pane_drop_blocks(cs, cp);
			else if (!write_pane(c, cs, cp, wp, limit))
				return; // paused or leaving
			if (cp->pane_blocks.empty()) {
				flush_lines(c, cs);
				pane_not_pending(cs, cp);
				if (wp == nullptr)
					cs->panes.erase(id); // the pane is gone for good
			}
		}
	}
}

static void
write_callback(bufferevent *, void *arg)
{
	client *c = (client *)arg;
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return;
	flush_lines(c, cs);
	write_pending(c, cs);
	// Run from the loop (enable_write), writing may have been turned off
	// since: whatever is in the buffer now must still go out.
	if (evbuffer_get_length(output_buffer(cs)) == 0)
		bufferevent_disable(output_event(cs), EV_WRITE);
	else
		bufferevent_enable(output_event(cs), EV_WRITE);
}

static exec_result
error_callback(queue_item *item, void *data)
{
	auto *text = static_cast<std::string *>(data);
	client *c = queue_item_client(item);
	if (c != nullptr) {
		control_write(c, "%%begin %ld %u 1", (long)item->time, item->number);
		control_write(c, "parse error: %s", text->c_str());
		control_write(c, "%%error %ld %u 1", (long)item->time, item->number);
	}
	return EXEC_DONE;
}

static void
read_callback(bufferevent *bev, void *arg)
{
	client *c = (client *)arg;
	evbuffer *in = bufferevent_get_input(bev);
	for (;;) {
		size_t n;
		char *line = evbuffer_readln(in, &n, EVBUFFER_EOL_LF);
		if (line == nullptr)
			return;
		std::string text(line, n);
		free(line);
		log_line("%s: %s: %s", "control_read_callback", c->name.c_str(), text.c_str());
		if (text.empty()) {
			c->flags |= client_flag_exit_pending;
			bufferevent_disable(bev, EV_READ);
			return;
		}
		if (c->flags & client_flag_exit_pending)
			continue;
		parse_request pr;
		pr.c = c;
		queue_state_ptr state = queue_state_create(nullptr, nullptr, STATE_FROM_CONTROL);
		std::string error;
		if (parse_text_append(text.c_str(), &pr, c, state.get(), &error) != PARSE_OK) {
			cmdq_append(c,
			    queue_item_for_owned_callback("control_error", error_callback,
			        std::make_unique<std::string>(std::move(error))));
		}
	}
}

static void
error_event(bufferevent *, short what, void *arg)
{
	client *c = (client *)arg;
	log_line("control client %s: %s", c->name.c_str(),
	    (what & BEV_EVENT_EOF) ? "end of input" : "descriptor error");
	c->flags |= client_flag_exit_pending;
	control_client_state *cs = control_state(c);
	if (cs != nullptr && !(what & BEV_EVENT_READING)) {
		// Nothing more can be written.
		discard_output(cs);
		bufferevent_disable(output_event(cs), EV_WRITE);
	}
}

void
control_begin(client *c)
{
	auto owned = std::unique_ptr<control_client_state, void (*)(control_client_state *)>(
	    new control_client_state, state_free);
	control_client_state *cs = owned.get();
	event_base *base = event_loop_base();
	if (c->flags & client_flag_control_raw) {
		if (c->output_fd != -1)
			close(c->output_fd);
		c->output_fd = -1;
	} else
		descriptor_blocking(c->output_fd, false);
	descriptor_blocking(c->fd, false);
	cs->input_io.reset(bufferevent_socket_new(base, c->fd, 0));
	if (cs->input_io == nullptr)
		fatal("bufferevent_socket_new failed");
	bufferevent_setcb(cs->input_io.get(), read_callback, write_callback, error_event, c);
	if (!(c->flags & client_flag_control_raw)) {
		cs->output_io.reset(bufferevent_socket_new(base, c->output_fd, 0));
		if (cs->output_io == nullptr)
			fatal("bufferevent_socket_new failed");
		bufferevent_setcb(cs->output_io.get(), nullptr, write_callback, error_event, c);
	}
	bufferevent_setwatermark(output_event(cs), EV_WRITE, control_low_water, 0);
	c->control = std::move(owned);
	if (c->flags & client_flag_control_raw) {
		evbuffer_add(output_buffer(cs), "\033P1000p", 7);
		enable_write(cs);
	}
}

void
control_start_reading(client *c)
{
	control_client_state *cs = control_state(c);
	if (cs != nullptr && !(c->flags & client_flag_exit_pending))
		bufferevent_enable(cs->input_io.get(), EV_READ);
}

void
control_end(client *c)
{
	c->control.reset();
}

void
control_drop_all(client *c)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return;
	for (auto &[id, cp] : cs->panes) {
		pane_drop_blocks(cs, &cp);
		pane_not_pending(cs, &cp);
	}
	bufferevent_disable(cs->input_io.get(), EV_READ);
}

void
control_discard(client *c)
{
	if (control_client_state *cs = control_state(c))
		discard_output(cs);
}

bool
control_drained(const client *c)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return true;
	return cs->block_queue.empty() && evbuffer_get_length(output_buffer(cs)) == 0;
}

bool
control_pane_progress(client *c, window_pane *wp, size_t *offset, bool *off)
{
	*off = false;
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return false;
	control_pane_state *cp = pane_get(cs, wp->id);
	// Taking none of the pane's output: no offset, and off.
	if ((c->flags & client_flag_no_output) ||
	    (cp != nullptr && (cp->flags & (control_pane_flag_off | control_pane_flag_paused)))) {
		*off = true;
		return false;
	}
	// Not started on the pane yet: no offset, not off.
	if (cp == nullptr)
		return false;
	*offset = cp->offset;
	*off = evbuffer_get_length(output_buffer(cs)) >= control_low_water;
	return true;
}

void
control_mute_pane(client *c, window_pane *wp)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return;
	control_pane_state *cp = pane_add(cs, wp);
	cp->flags |= control_pane_flag_off;
	pane_drop_blocks(cs, cp);
	pane_not_pending(cs, cp);
}

static void
pane_restart(control_client_state *cs, control_pane_state *cp, window_pane *wp)
{
	pane_drop_blocks(cs, cp);
	pane_not_pending(cs, cp);
	cp->offset = cp->queued = pane_output_end(wp);
}

void
control_unmute_pane(client *c, window_pane *wp)
{
	control_client_state *cs = control_state(c);
	control_pane_state *cp = cs != nullptr ? pane_get(cs, wp->id) : nullptr;
	if (cp == nullptr || !(cp->flags & control_pane_flag_off))
		return;
	cp->flags &= ~control_pane_flag_off;
	pane_restart(cs, cp, wp);
}

void
control_resume_pane(client *c, window_pane *wp)
{
	control_client_state *cs = control_state(c);
	control_pane_state *cp = cs != nullptr ? pane_get(cs, wp->id) : nullptr;
	if (cp == nullptr || !(cp->flags & control_pane_flag_paused))
		return;
	cp->flags &= ~control_pane_flag_paused;
	pane_restart(cs, cp, wp);
	control_write(c, "%%continue %%%u", wp->id);
}

void
control_set_paused(client *c, window_pane *wp)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return;
	control_pane_state *cp = pane_add(cs, wp);
	if (!(cp->flags & control_pane_flag_paused))
		pause_pane(c, cs, cp);
}

void
control_forget_panes(client *c)
{
	control_client_state *cs = control_state(c);
	if (cs == nullptr)
		return;
	for (auto &[id, cp] : cs->panes)
		pane_drop_blocks(cs, &cp);
	cs->panes.clear();
	cs->pending_panes.clear();
}
