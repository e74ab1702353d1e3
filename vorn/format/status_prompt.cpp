// The command prompt: a line editor over the last status line with emacs
// and vi key sets, history recall, paste, and callbacks for the result (or
// for every change of an incremental prompt).
#include "format/status.h"

#include <cstring>

#include "base/log.h"
#include "emulation/key_string.h"
#include "emulation/screen_write.h"
#include "emulation/utf8.h"
#include "emulation/utf8_string.h"
#include "format/format.h"
#include "format/format_draw.h"
#include "format/format_style.h"
#include "format/status_private.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/session.h"

static std::string
expand(client *c, session *s, winlink *wl, window_pane *wp, const char *text, bool time)
{
	// A fresh format context is made for each call; prompt text is expanded with the time variant,
	// input without it.
	format_context_ptr ft_owner = format_context_create(c, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, c, s, wl, wp);
	std::string out = time ? format_expand_text_time(ft, text) : format_expand_text(ft, text);
	return out;
}

static status_prompt *
prompt_of(client *c)
{
	return status_get(c)->prompt.get();
}

bool
status_prompt_shown(client *c)
{
	return prompt_of(c) != nullptr;
}

static std::string
buffer_text(const status_prompt *p)
{
	return utf8_array_to_string(p->buffer);
}

static void
set_buffer(status_prompt *p, std::string_view text)
{
	// Trailing glyphs of size 0 are dropped so they never count as characters, and the cursor goes
	// to the end.
	p->buffer = utf8_string_to_array(text);
	while (!p->buffer.empty() && p->buffer.back().size == 0)
		p->buffer.pop_back();
	p->index = p->buffer.size();
}

void
status_prompt_begin(client *c, session *s, winlink *wl, window_pane *wp, const char *prompt,
    const char *input, status_prompt_input_fn input_fn, status_prompt_free_fn free_fn, void *data,
    int flags, int type)
{
	// The input is expanded before any current message or prompt is removed; removing them first,
	// then pushing, keeps one prompt per client and one push per prompt.
	if (input == nullptr)
		input = "";
	std::string in = (flags & STATUS_PROMPT_NOFORMAT) ? std::string(input)
	                                                  : expand(c, s, wl, wp, input, false);
	status_message_remove(c);
	status_prompt_end(c);
	status_state *st = status_get(c);
	status_push(st);

	auto p = std::make_unique<status_prompt>();
	p->prompt = expand(c, s, wl, wp, prompt, true);
	p->input = input_fn;
	p->free = free_fn;
	p->data = data;
	p->flags = flags;
	p->type = type;
	// An incremental prompt starts with an empty buffer and keeps its initial input in last, which
	// C-r or C-s on an empty buffer restores; the callback is told of the start with "=".
	if (flags & STATUS_PROMPT_INCREMENTAL) {
		p->last = in;
	} else
		set_buffer(p.get(), in);
	st->prompt = std::move(p);
	status_freeze(c, true);
	c->flags |= client_flag_redraw_status;
	if ((flags & STATUS_PROMPT_INCREMENTAL) && input_fn != nullptr)
		input_fn(c, data, "=", false);
}

void
status_prompt_end(client *c)
{
	status_state *st = status_get(c);
	if (st->prompt == nullptr)
		return;
	// The prompt is moved out of the record before its free callback runs, so status_prompt_shown
	// is already false during that call.
	std::unique_ptr<status_prompt> p = std::move(st->prompt);
	if (p->free != nullptr)
		p->free(p->data);
	status_freeze(c, false);
	c->flags |= client_flags_redraw_all;
	status_pop(st);
}

void
status_prompt_replace(client *c, const char *prompt, const char *input)
{
	status_prompt *p = prompt_of(c);
	if (p == nullptr)
		return;
	// A replaced prompt is expanded with no session, window or pane.
	p->prompt = expand(c, nullptr, nullptr, nullptr, prompt, true);
	set_buffer(p, expand(c, nullptr, nullptr, nullptr, input != nullptr ? input : "", false));
	c->flags |= client_flag_redraw_status;
}

bool
status_prompt_draw(client *c)
{
	status_state *st = status_get(c);
	status_prompt *p = st->prompt.get();
	if (p == nullptr || st->pushed == nullptr || c->session == nullptr)
		return false;
	unsigned width = status_client_width(c);
	if (width == 0)
		return false;
	unsigned row = status_pushed_prepare(st, width);
	status_freeze(c, true); // an overlay that closed may have thawed it

	grid_cell gc;
	status_client_style(c, p->mode == 1 ? "message-command-style" : "message-style", &gc);
	grid_cell cursorgc = gc;
	// The cursor is drawn as the character under it in the reverse of the prompt's style.
	cursorgc.attr ^= GRID_ATTR_REVERSE;

	screen_writer w;
	screen_write_start(&w, st->pushed.get());
	status_pushed_clear_row(&w, &gc, row, width);
	unsigned pw = format_display_width(p->prompt);
	if (pw > width)
		pw = width;
	format_draw(&w, &gc, pw, p->prompt, nullptr, false);

	unsigned room = width - pw;
	unsigned before = utf8_array_width(p->buffer, (int)p->index);
	// Scroll hides enough input columns for the cursor to fit: width 20, prompt 5, 18 columns
	// before the cursor gives scroll 4 and cursor column 19, the last one.
	unsigned scroll = before < room ? 0 : pw + before - width + 1;
	unsigned offset = 0;
	screen_write_cursormove(&w, (int)pw, (int)row, false);
	for (size_t i = 0; i < p->buffer.size(); i++) {
		const utf8_glyph &ch = p->buffer[i];
		unsigned start = offset;
		offset += ch.width;
		// A character that starts left of the scroll point is skipped whole, even if a wide one
		// would partly show.
		if (start < scroll)
			continue;
		if (offset - scroll > room)
			break;
		grid_cell cell = i == p->index ? cursorgc : gc;
		utf8_copy_data(&cell.data, &ch);
		screen_write_cell(&w, &cell);
	}
	// With the cursor past the last character, a reversed space marks it if a column is free.
	if (p->index == p->buffer.size() && pw + before - scroll < width)
		screen_write_put_char(&w, &cursorgc, ' ');
	screen_write_stop(&w);
	p->cursor = pw + before - scroll;
	return status_pushed_changed(st);
}

// Characters as the word motions see them.
enum char_class {
	CLASS_SPACE,
	CLASS_SEPARATOR,
	CLASS_WORD
};

// Only the ASCII space is a space; a separator is a one-byte, one-column character found in
// separators, with NUL excluded because strchr matches the terminator.
static char_class
classify(const utf8_glyph &ch, const char *separators)
{
	if (ch.size == 1 && ch.data[0] == ' ')
		return CLASS_SPACE;
	if (separators != nullptr && ch.size == 1 && ch.width == 1 &&
	    strchr(separators, ch.data[0]) != nullptr && ch.data[0] != '\0')
		return CLASS_SEPARATOR;
	return CLASS_WORD;
}

// Without a session there are no separators, so only spaces split words.
static const char *
separators_of(client *c)
{
	return c->session != nullptr ? options_text(c->session->oo, "word-separators").c_str()
	                             : nullptr;
}

// Back to the start of the previous word.
static size_t
word_back(const status_prompt *p, size_t i, const char *seps)
{
	// Skips spaces, then the run of one class: in "ab,cd" with "," a separator, cursor 5 goes to
	// 3, then 2, then 0.
	while (i > 0 && classify(p->buffer[i - 1], seps) == CLASS_SPACE)
		i--;
	if (i == 0)
		return 0;
	char_class k = classify(p->buffer[i - 1], seps);
	while (i > 0 && classify(p->buffer[i - 1], seps) == k)
		i--;
	return i;
}

// Forward to just after the next word (spaces skipped first).
static size_t
word_end_forward(const status_prompt *p, size_t i, const char *seps)
{
	size_t n = p->buffer.size();
	while (i < n && classify(p->buffer[i], seps) == CLASS_SPACE)
		i++;
	if (i == n)
		return n;
	char_class k = classify(p->buffer[i], seps);
	while (i < n && classify(p->buffer[i], seps) == k)
		i++;
	return i;
}

// Forward to the start of the next word.
static size_t
word_start_forward(const status_prompt *p, size_t i, const char *seps)
{
	size_t n = p->buffer.size();
	if (i < n && classify(p->buffer[i], seps) != CLASS_SPACE) {
		char_class k = classify(p->buffer[i], seps);
		while (i < n && classify(p->buffer[i], seps) == k)
			i++;
	}
	while (i < n && classify(p->buffer[i], seps) == CLASS_SPACE)
		i++;
	return i;
}

// The last character of the next word (vi's "e").
static size_t
word_last_forward(const status_prompt *p, size_t i, const char *seps)
{
	size_t n = p->buffer.size();
	// From the last character or beyond, the cursor stays; otherwise it moves at least one
	// character so a repeated "e" advances.
	if (i + 1 >= n)
		return i;
	i++;
	size_t end = word_end_forward(p, i, seps);
	return end > 0 ? end - 1 : 0;
}

static void
insert_chars(status_prompt *p, const std::vector<utf8_glyph> &chars)
{
	p->buffer.insert(p->buffer.begin() + (long)p->index, chars.begin(), chars.end());
	p->index += chars.size();
}

// The cut buffer, or else the newest paste buffer up to its first byte
// that is neither printable ASCII nor part of a valid character.
static void
paste(status_prompt *p)
{
	// A non-empty cut from C-w is inserted in preference to any paste buffer.
	if (!p->cut.empty()) {
		insert_chars(p, p->cut);
		return;
	}
	buffer_entry *pb = buffers_newest(nullptr);
	if (pb == nullptr)
		return;
	size_t size;
	const char *data = buffer_entry_data(pb, &size);
	std::string_view text(data, size);
	std::vector<utf8_glyph> chars;
	for (size_t at = 0; at < text.size();) {
		unsigned char b = (unsigned char)text[at];
		utf8_glyph ch;
		// Printable ASCII is taken byte by byte; another ASCII byte such as a tab or newline,
		// invalid UTF-8 or a character of unknown width ends the paste there.
		if (b >= 0x20 && b <= 0x7e) {
			utf8_from_byte(&ch, b);
			at++;
		} else {
			size_t n = b >= 0x80 ? utf8_decode_one(text.substr(at), &ch) : 0;
			if (n == 0 || ch.width == 0xff)
				break;
			at += n;
		}
		chars.push_back(ch);
	}
	insert_chars(p, chars);
}

static void
history_move(status_prompt *p, bool older)
{
	const std::vector<std::string> &h = status_history_entries(p->type);
	// Each prompt keeps its own index per type: 0 is the empty line after the newest entry, and k
	// shows the k-th newest, so with 3 entries index 1 is h[2].
	unsigned &idx = p->history_index[p->type];
	if (older) {
		if (idx >= h.size())
			return;
		idx++;
		set_buffer(p, h[h.size() - idx]);
		return;
	}
	if (idx > 0)
		idx--;
	// Moving newer from the newest entry gives an empty buffer; edited text is not kept.
	set_buffer(p, idx == 0 ? std::string() : h[h.size() - idx]);
}

// Runs the callback; ends the prompt unless it asks to stay.
static void
finish(client *c, const char *text)
{
	status_prompt *p = prompt_of(c);
	// A nonzero return from the callback keeps the prompt open; a null text means the prompt was
	// cancelled.
	if (p->input == nullptr || p->input(c, p->data, text, true) == 0)
		status_prompt_end(c);
}

static void
accept(client *c)
{
	status_prompt *p = prompt_of(c);
	std::string text = buffer_text(p);
	// Empty input is passed to the callback but not added to history.
	if (!text.empty())
		status_history_add(text.c_str(), p->type);
	finish(c, text.c_str());
}

static void
changed(client *c)
{
	status_prompt *p = prompt_of(c);
	c->flags |= client_flag_redraw_status;
	// Each change of an incremental prompt sends the whole text after "=".
	if (p != nullptr && (p->flags & STATUS_PROMPT_INCREMENTAL) && p->input != nullptr) {
		std::string text = "=" + buffer_text(p);
		p->input(c, p->data, text.c_str(), false);
	}
}

// What status_prompt_handle_key does next: CHANGED redraws and notifies, MOVED only redraws, DONE
// and IGNORED do nothing more, INSERT inserts the key as a character.
enum key_result {
	KEY_CHANGED,
	KEY_MOVED,
	KEY_DONE,
	KEY_IGNORED,
	KEY_INSERT
};

// Keys shared by the emacs set and vi insert mode.
static key_result
emacs_key(client *c, status_prompt *p, keycode key)
{
	const char *seps = separators_of(c);
	size_t n = p->buffer.size();
	switch (key) {
	// The numbered cases are control-key codes, as the trailing comments name them.
	case 1: // C-a
	case KEYCODE_HOME:
		p->index = 0;
		return KEY_MOVED;
	case 5: // C-e
	case KEYCODE_END:
		p->index = n;
		return KEY_MOVED;
	case 2: // C-b
	case KEYCODE_LEFT:
		if (p->index > 0)
			p->index--;
		return KEY_MOVED;
	case 6: // C-f
	case KEYCODE_RIGHT:
		if (p->index < n)
			p->index++;
		return KEY_MOVED;
	case 8: // C-h
	case KEYCODE_BSPACE:
		if (p->index > 0) {
			p->buffer.erase(p->buffer.begin() + (long)p->index - 1);
			p->index--;
		}
		return KEY_CHANGED;
	case 4: // C-d
	case KEYCODE_DC:
		if (p->index < n)
			p->buffer.erase(p->buffer.begin() + (long)p->index);
		return KEY_CHANGED;
	case 11: // C-k
		// C-k drops the text after the cursor without saving it to the cut buffer.
		p->buffer.resize(p->index);
		return KEY_CHANGED;
	case 21: // C-u
		p->buffer.clear();
		p->index = 0;
		return KEY_CHANGED;
	case 23: { // C-w
		size_t start = word_back(p, p->index, seps);
		// The removed word goes to the cut buffer, which C-y inserts back.
		p->cut.assign(p->buffer.begin() + (long)start, p->buffer.begin() + (long)p->index);
		p->buffer.erase(
		    p->buffer.begin() + (long)start, p->buffer.begin() + (long)p->index);
		p->index = start;
		return KEY_CHANGED;
	}
	case 25: // C-y
		paste(p);
		return KEY_CHANGED;
	case 20: // C-t
		if (n >= 2 && p->index > 0) {
			// At the end the last two characters swap; elsewhere the characters around the cursor
			// swap and the cursor moves past them: "abc" with the cursor at 1 becomes "bac" with
			// the cursor at 2.
			size_t at = p->index < n ? p->index : n - 1;
			std::swap(p->buffer[at - 1], p->buffer[at]);
			p->index = at + 1;
		}
		return KEY_CHANGED;
	case 'b' | KEYMOD_META:
	case KEYCODE_LEFT | KEYMOD_CTRL:
		p->index = word_back(p, p->index, seps);
		return KEY_MOVED;
	case 'f' | KEYMOD_META:
	case KEYCODE_RIGHT | KEYMOD_CTRL:
		p->index = word_end_forward(p, p->index, seps);
		return KEY_MOVED;
	case 16: // C-p
	case KEYCODE_UP:
		history_move(p, true);
		return KEY_CHANGED;
	case 14: // C-n
	case KEYCODE_DOWN:
		history_move(p, false);
		return KEY_CHANGED;
	case 9: // Tab
		status_prompt_complete(c, p);
		return KEY_CHANGED;
	case 10: // C-j
	case 13: // Enter, C-m
		accept(c);
		return KEY_DONE;
	case 3: // C-c
	case 7: // C-g
	case 27: // Escape
		finish(c, nullptr);
		return KEY_DONE;
	case 18: // C-r
	case 19: // C-s
		if (!(p->flags & STATUS_PROMPT_INCREMENTAL))
			return KEY_IGNORED;
		// On an empty buffer the initial input comes back; otherwise the callback gets the text
		// after "-" for C-r or "+" for C-s.
		if (p->buffer.empty()) {
			set_buffer(p, p->last);
			return KEY_CHANGED;
		}
		if (p->input != nullptr) {
			std::string text = (key == 18 ? "-" : "+") + buffer_text(p);
			p->input(c, p->data, text.c_str(), false);
		}
		// MOVED rather than CHANGED, so the search step is not followed by an "=" notification.
		return KEY_MOVED;
	default:
		// Anything else is inserted when key_char finds it to be text.
		return KEY_INSERT;
	}
}

// Vi command mode; keys that go back to insert mode return KEY_INSERT
// after doing their part, with the mode already changed.
static key_result
vi_command_key(client *c, status_prompt *p, keycode key)
{
	const char *seps = separators_of(c);
	size_t n = p->buffer.size();
	switch (key) {
	case 27: // Escape
	case 'i':
		p->mode = 0;
		return KEY_MOVED;
	case 'a':
		p->mode = 0;
		if (p->index < n)
			p->index++;
		return KEY_MOVED;
	case 'A':
	case '$':
		if (key == 'A')
			p->mode = 0;
		p->index = n;
		return KEY_MOVED;
	case 'I':
	case '0':
	case '^':
		if (key == 'I')
			p->mode = 0;
		p->index = 0;
		return KEY_MOVED;
	case 'C':
	case 'D':
		if (key == 'C')
			p->mode = 0;
		p->buffer.resize(p->index);
		return KEY_CHANGED;
	case 's':
	case 'x':
	case KEYCODE_DC:
		if (key == 's')
			p->mode = 0;
		if (p->index < n)
			p->buffer.erase(p->buffer.begin() + (long)p->index);
		return KEY_CHANGED;
	case 'S':
	case 'd':
		if (key == 'S')
			p->mode = 0;
		p->buffer.clear();
		p->index = 0;
		return KEY_CHANGED;
	case 3: // C-c
	case 'q':
		finish(c, nullptr);
		return KEY_DONE;
	case 8: // C-h
	case 'X':
		if (p->index > 0) {
			p->buffer.erase(p->buffer.begin() + (long)p->index - 1);
			p->index--;
		}
		return KEY_CHANGED;
	case 10:
	case 13:
		accept(c);
		return KEY_DONE;
	case 'h':
	case KEYCODE_LEFT:
	case KEYCODE_BSPACE:
		if (p->index > 0)
			p->index--;
		return KEY_MOVED;
	case 'l':
	case KEYCODE_RIGHT:
		if (p->index < n)
			p->index++;
		return KEY_MOVED;
	case 'b':
		p->index = word_back(p, p->index, seps);
		return KEY_MOVED;
	case 'B':
		// An empty separator string leaves only spaces between words, so B, W and E move over
		// space-separated runs.
		p->index = word_back(p, p->index, "");
		return KEY_MOVED;
	case 'w':
		p->index = word_start_forward(p, p->index, seps);
		return KEY_MOVED;
	case 'W':
		p->index = word_start_forward(p, p->index, "");
		return KEY_MOVED;
	case 'e':
		p->index = word_last_forward(p, p->index, seps);
		return KEY_MOVED;
	case 'E':
		p->index = word_last_forward(p, p->index, "");
		return KEY_MOVED;
	case 'j':
	case KEYCODE_DOWN:
		history_move(p, false);
		return KEY_CHANGED;
	case 'k':
	case KEYCODE_UP:
		history_move(p, true);
		return KEY_CHANGED;
	case 'p':
		paste(p);
		return KEY_CHANGED;
	default:
		// Unknown keys are never inserted in command mode.
		return KEY_IGNORED;
	}
}

// The key as a character to insert, or false for keys that are not text.
static bool
key_char(keycode key, utf8_glyph *ch)
{
	if (key >= 0x20 && key <= 0x7e) {
		utf8_from_byte(ch, (unsigned char)key);
		return true;
	}
	// Keys above ASCII and below KEYCODE_BASE are taken as packed UTF-8 characters.
	if (key > 0x7f && key < KEYCODE_BASE) {
		utf8_to_data((utf8_packed)key, ch);
		return ch->size != 0;
	}
	return false;
}

int
status_prompt_handle_key(client *c, keycode key)
{
	status_prompt *p = prompt_of(c);
	if (p == nullptr)
		return 0;
	key &= ~KEYFLAG_MASK;

	// A key prompt ends on any key, passing that key's printed name.
	if (p->flags & STATUS_PROMPT_KEY) {
		const char *name = key_name_print(key, false);
		finish(c, name);
		return 0;
	}
	// A numeric prompt appends digits; any other key ends it with the text so far, the one path
	// that returns 1.
	if (p->flags & STATUS_PROMPT_NUMERIC) {
		if (key >= '0' && key <= '9') {
			utf8_glyph ch;
			utf8_from_byte(&ch, (unsigned char)key);
			insert_chars(p, { ch });
			changed(c);
			return 0;
		}
		std::string text = buffer_text(p);
		finish(c, text.c_str());
		return 1;
	}

	// A "status-keys" value of 1 selects the vi set.
	bool vi = c->session != nullptr && options_number(c->session->oo, "status-keys") == 1;
	key_result r;
	if (vi && p->mode == 1)
		r = vi_command_key(c, p, key);
	else if (vi && key == 27) {
		p->mode = 1;
		r = KEY_MOVED;
	} else if (vi &&
	    (key == ('b' | KEYMOD_META) || key == ('f' | KEYMOD_META) || key == 2 || key == 4 ||
	        key == 6 || key == 18 || key == 19))
		r = KEY_IGNORED; // emacs keys vi's insert mode does not have
	else
		r = emacs_key(c, p, key);

	switch (r) {
	case KEY_DONE:
		return 0;
	case KEY_IGNORED:
		return 0;
	case KEY_MOVED:
		c->flags |= client_flag_redraw_status;
		return 0;
	case KEY_CHANGED:
		changed(c);
		return 0;
	case KEY_INSERT:
		break;
	}
	utf8_glyph ch;
	if (!key_char(key, &ch))
		return 0;
	insert_chars(p, { ch });
	// A single-character prompt passes its text as final after the first insert and ends unless
	// the callback returns nonzero.
	if (p->flags & STATUS_PROMPT_SINGLE) {
		std::string text = buffer_text(p);
		if (p->input == nullptr || p->input(c, p->data, text.c_str(), true) == 0)
			status_prompt_end(c);
		return 0;
	}
	changed(c);
	return 0;
}
