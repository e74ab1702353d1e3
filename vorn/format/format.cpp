// The format language: contexts, the scanner, modifiers, replacements,
// conditionals, comparisons, arithmetic, substitution, loops and name lookup.
#include "format/format.h"

#include <bsd/stdlib.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <libgen.h>
#include <memory>
#include <regex.h>
#include <vector>

#include "base/log.h"
#include "base/str_printf.h"
#include "emulation/colour.h"
#include "format/format_private.h"
#include "format/format_vars.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/session.h"
#include "model/window.h"

static const format_queue_ops *queue_ops;
static const format_vars_ops *vars_ops;

void
format_set_vars_ops(const format_vars_ops *ops)
{
	vars_ops = ops;
}

void
format_set_queue_ops(const format_queue_ops *ops)
{
	queue_ops = ops;
}

// Widest padding and precision a replacement may ask for: nothing drawn is
// wider, and a larger figure would only exhaust memory.
static constexpr int FORMAT_MAX_WIDTH = 10000;
static constexpr int FORMAT_MAX_PRECISION = 100;

// Modifier bits collected from a modifier list.
enum : int {
	MOD_LITERAL = 0x1,
	MOD_CHARACTER = 0x2,
	MOD_COLOUR = 0x4,
	MOD_BASENAME = 0x8,
	MOD_DIRNAME = 0x10,
	MOD_LENGTH = 0x20,
	MOD_WIDTH = 0x40,
	MOD_EXPAND = 0x80,
	MOD_EXPAND_TIME = 0x100,
	MOD_SESSIONS = 0x200,
	MOD_WINDOWS = 0x400,
	MOD_PANES = 0x800,
	MOD_TIME = 0x1000,
	MOD_PRETTY = 0x2000,
	MOD_QUOTE_SHELL = 0x4000,
	MOD_QUOTE_STYLE = 0x8000,
	MOD_WINDOW_NAME = 0x10000,
	MOD_SESSION_NAME = 0x20000,
	MOD_SEARCH = 0x40000,
};

// ---------------------------------------------------------------- contexts

format_context *
format_context_new(client *c, queue_item *item, uint32_t tag, int flags)
{
	options_set_expander(format_expand_text);
	auto *ft = new format_context;
	ft->c = c;
	if (c != nullptr)
		c->references++;
	ft->item = item;
	ft->tag = tag;
	ft->flags = flags;
	if (item != nullptr && queue_ops != nullptr && queue_ops->merge != nullptr)
		queue_ops->merge(ft, item);
	return ft;
}

void
format_context_release(format_context *ft)
{
	if (ft == nullptr)
		return;
	if (ft->c != nullptr)
		client_release(ft->c);
	delete ft;
}

void
format_set_text(format_context *ft, std::string_view name, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	format_var &v = ft->vars[std::string(name)];
	v = format_var{};
	// Most values are set as "%s" (every item variable of every context).
	if (strcmp(fmt, "%s") == 0) {
		v.text = va_arg(ap, const char *);
		va_end(ap);
		return;
	}
	v.text = string_vprintf(fmt, ap);
	va_end(ap);
}

void
format_set_time(format_context *ft, std::string_view name, time_t seconds)
{
	format_var &v = ft->vars[std::string(name)];
	v = format_var{};
	v.kind = FORMAT_VAR_TIME;
	v.seconds = seconds;
}

void
format_set_lazy(format_context *ft, std::string_view name, format_lazy_fn fn)
{
	format_var &v = ft->vars[std::string(name)];
	v = format_var{};
	v.kind = FORMAT_VAR_LAZY;
	v.lazy = fn;
}

time_t
format_now(format_context *ft)
{
	if (ft->now == 0) {
		ft->now = time(nullptr);
		localtime_r(&ft->now, &ft->tm);
	}
	return ft->now;
}

bool
format_truth(std::string_view text)
{
	return !text.empty() && text != "0";
}

bool
format_truth(const char *text)
{
	return text != nullptr && format_truth(std::string_view(text));
}

// A caller variable: false when absent or a lazy one gave nothing.
static bool
caller_variable(
    format_context *ft, std::string_view name, std::string *out, time_t *seconds, bool *is_time)
{
	auto it = ft->vars.find(name);
	if (it == ft->vars.end())
		return false;
	format_var &v = it->second;
	if (v.kind == FORMAT_VAR_LAZY) {
		std::string text;
		// The result is kept, so the callback runs at most once per context.
		bool found = v.lazy != nullptr && v.lazy(ft, &text);
		if (!found) {
			ft->vars.erase(it);
			return false;
		}
		v.kind = FORMAT_VAR_TEXT;
		v.text = std::move(text);
		v.lazy = nullptr;
	}
	if (v.kind == FORMAT_VAR_TIME) {
		*seconds = v.seconds;
		*is_time = true;
		*out = std::to_string((long long)v.seconds);
		return true;
	}
	*out = v.text;
	return true;
}

void
format_visit(
    format_context *ft, void (*cb)(const char *name, const char *value, void *arg), void *arg)
{
	std::vector<std::string> names;
	for (const auto &[name, v] : ft->vars)
		names.push_back(name);
	for (const std::string &name : names) {
		std::string text;
		time_t t;
		bool is_time = false;
		if (caller_variable(ft, name, &text, &t, &is_time))
			cb(name.c_str(), text.c_str(), arg);
	}
	if (vars_ops != nullptr)
		vars_ops->visit(ft, cb, arg);
}

// ------------------------------------------------------------------ logging

void
format_log_step(format_expand_state *es, const char *from, const char *fmt, ...)
{
	format_context *ft = es->ft;
	bool verbose = (ft->flags & FORMAT_VERBOSE) && ft->item != nullptr &&
	    queue_ops != nullptr && queue_ops->print != nullptr;
	if (log_level() == 0 && !verbose)
		return;
	va_list ap;
	va_start(ap, fmt);
	std::string msg = string_vprintf(fmt, ap);
	va_end(ap);
	log_line("%s: %s", from, msg.c_str());
	if (verbose) {
		unsigned spaces = es->loop > 10 ? 10 : es->loop;
		std::string line(1 + spaces, ' ');
		line[0] = '#';
		line.append(msg);
		queue_ops->print(ft->item, line.c_str());
	}
}

// Whether a step would be logged or shown, tested before the arguments of
// a step are put together.
static inline bool
format_logging(const format_expand_state *es)
{
	return log_level() != 0 || (es->ft->flags & FORMAT_VERBOSE);
}

#define flog(es, ...) \
	do { \
		if (format_logging(es)) \
			format_log_step(es, __func__, __VA_ARGS__); \
	} while (0)
// The same with the step's name given.
#define flog_at(es, from, ...) \
	do { \
		if (format_logging(es)) \
			format_log_step(es, from, __VA_ARGS__); \
	} while (0)

// ----------------------------------------------------------------- helpers

// A whole decimal number within [min, max] (libbsd's strtonum).
static bool
whole_number(const std::string &text, long long min, long long max, long long *out)
{
	const char *error = nullptr;
	long long v = strtonum(text.c_str(), min, max, &error);
	if (error != nullptr)
		return false;
	*out = v;
	return true;
}

// Finds the first of ends at nesting level 0, skipping "#" escapes and
// nested "#{...}"; npos when there is none.
static size_t
format_scan_to(std::string_view s, const char *ends)
{
	// Every expansion scans its text several times: mark the characters
	// that matter once (the stops, '#' and '}'), so that the rest cost one
	// table test each.
	enum : unsigned char {
		scan_stop = 1,
		scan_hash = 2,
		scan_close = 4
	};
	unsigned char kind[256] = {};
	for (const char *e = ends; *e != '\0'; e++)
		kind[static_cast<unsigned char>(*e)] |= scan_stop;
	kind[static_cast<unsigned char>('#')] |= scan_hash;
	kind[static_cast<unsigned char>('}')] |= scan_close;
	unsigned level = 0;
	const size_t n = s.size();
	for (size_t i = 0; i < n; i++) {
		unsigned char k = kind[static_cast<unsigned char>(s[i])];
		if (k == 0)
			continue;
		if ((k & scan_hash) && i + 1 < n) {
			char next = s[i + 1];
			if (next == ',' || next == '#' || next == '{' || next == '}' ||
			    next == ':') {
				if (next == '{')
					level++;
				i++;
				continue;
			}
		}
		if ((k & scan_close) && level > 0) {
			level--;
			continue;
		}
		if (level == 0 && (k & scan_stop))
			return i;
	}
	return std::string_view::npos;
}

// Splits at the first top-level ","; false when there is none.
static bool
format_split_pair(format_expand_state *es, std::string_view text, bool expand, std::string *left,
    std::string *right)
{
	size_t comma = format_scan_to(text, ",");
	if (comma == std::string_view::npos)
		return false;
	if (expand) {
		*left = format_expand1(es, text.substr(0, comma));
		*right = format_expand1(es, text.substr(comma + 1));
	} else {
		*left = std::string(text.substr(0, comma));
		*right = std::string(text.substr(comma + 1));
	}
	return true;
}

static std::string
quote_shell(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (strchr("|&;<>()$`\\\"'*?[# =%", c) != nullptr && c != '\0')
			out += '\\';
		out += c;
	}
	return out;
}

static std::string
quote_style(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (c == '#')
			out += '#';
		out += c;
	}
	return out;
}

// Removes the "#" of each escaped pair ("#:" gives ":", "##" gives "#").
static std::string
strip_escapes(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '#' && i + 1 < s.size() && strchr(",#{}:", s[i + 1]) != nullptr)
			i++;
		out += s[i];
	}
	return out;
}

static std::string
time_text(const char *fmt, const struct tm *tm)
{
	char buf[8192];
	size_t n = strftime(buf, sizeof buf, fmt, tm);
	return std::string(buf, n);
}

// The short form of a time relative to now: at most five characters.
static std::string
pretty_time(format_context *ft, time_t t)
{
	time_t now = format_now(ft);
	if (t > now)
		t = now;
	time_t age = now - t;
	struct tm tm;
	localtime_r(&t, &tm);
	const struct tm &nt = ft->tm;
	const char *fmt;
	if (age < 24 * 3600)
		fmt = "%H:%M";
	else if ((tm.tm_year == nt.tm_year && tm.tm_mon == nt.tm_mon) || age < 28 * 24 * 3600)
		fmt = "%a%d";
	else if ((tm.tm_year == nt.tm_year && tm.tm_mon < nt.tm_mon) ||
	    (tm.tm_year == nt.tm_year - 1 && tm.tm_mon > nt.tm_mon))
		fmt = "%d%b";
	else
		fmt = "%h%y";
	std::string out = time_text(fmt, &tm);
	if (out.size() > 5)
		out.resize(5);
	return out;
}

// ------------------------------------------------------------- name lookup

static bool
option_value(format_context *ft, std::string_view name, std::string *out)
{
	options *sets[] = {
		global_server_options,
		ft->wp != nullptr ? ft->wp->oo : nullptr,
		ft->w != nullptr ? ft->w->oo : nullptr,
		global_window_options,
		ft->s != nullptr ? ft->s->oo : nullptr,
		global_session_options,
	};
	std::string base;
	int idx = -1;
	if (!options_split_index(name, &base, &idx))
		return false;
	// Most names are format variables: skip the six sets for them.
	if (!options_name_possible(base))
		return false;
	for (options *oo : sets) {
		if (oo == nullptr)
			continue;
		options_entry *o = options_lookup_local(oo, base);
		if (o != nullptr) {
			// Flags as 1 or 0, so that #{?flag,...} tests them.
			*out = options_value_text(o, idx, true);
			return true;
		}
	}
	return false;
}

static bool
environment_value(format_context *ft, std::string_view name, std::string *out)
{
	env_table *tables[] = {
		ft->s != nullptr ? ft->s->environment : nullptr,
		global_environment,
	};
	for (env_table *env : tables) {
		if (env == nullptr)
			continue;
		env_entry *e = env_lookup(env, name);
		if (e != nullptr && e->has_value) {
			*out = e->value;
			return true;
		}
	}
	return false;
}

std::string
format_ctime_text(const struct tm *tm)
{
	static const char days[] = "SunMonTueWedThuFriSat";
	static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
	char buf[64];
	char *p = buf;
	auto name = [&p](const char *table, int i, int n) {
		if (i < 0 || i >= n) {
			memcpy(p, "???", 3);
		} else
			memcpy(p, table + 3 * i, 3);
		p += 3;
	};
	auto two = [&p](int v) {
		*p++ = (char)('0' + v / 10 % 10);
		*p++ = (char)('0' + v % 10);
	};
	name(days, tm->tm_wday, 7);
	*p++ = ' ';
	name(months, tm->tm_mon, 12);
	// The day of the month right-aligned in three columns, as "%3d".
	*p++ = ' ';
	if (tm->tm_mday < 10)
		*p++ = ' ';
	else
		*p++ = (char)('0' + tm->tm_mday / 10 % 10);
	*p++ = (char)('0' + tm->tm_mday % 10);
	*p++ = ' ';
	two(tm->tm_hour);
	*p++ = ':';
	two(tm->tm_min);
	*p++ = ':';
	two(tm->tm_sec);
	*p++ = ' ';
	std::string out(buf, (size_t)(p - buf));
	out += std::to_string((long long)tm->tm_year + 1900);
	return out;
}

// Looks a name up and applies the time, path and quoting modifiers.
static bool
format_lookup(format_expand_state *es, std::string_view name, int modifiers,
    const std::string &time_format, std::string *out)
{
	format_context *ft = es->ft;
	std::string value;
	time_t seconds = 0;
	bool is_time = false;
	// Options come first, but most names are table rows that no option
	// shares, and those skip the option sets.
	int direct = vars_ops != nullptr
	    ? vars_ops->find_unshadowed(ft, name, &value, &seconds, &is_time)
	    : -1;
	bool found = direct == 1;
	if (direct == -1) {
		found = option_value(ft, name, &value);
		if (!found && vars_ops != nullptr)
			found = vars_ops->find(ft, name, &value, &seconds, &is_time);
	}
	if (!found)
		found = caller_variable(ft, name, &value, &seconds, &is_time);
	if (!found)
		found = environment_value(ft, name, &value);
	if (!found)
		return false;

	if (modifiers & MOD_TIME) {
		long long t = 0;
		if (is_time)
			t = seconds;
		else if (!whole_number(value, 0, LLONG_MAX, &t))
			return false;
		if (t == 0)
			return false;
		time_t tt = (time_t)t;
		if (modifiers & MOD_PRETTY)
			value = pretty_time(ft, tt);
		else {
			struct tm tm;
			if (localtime_r(&tt, &tm) == nullptr)
				return false;
			if (!time_format.empty())
				value = time_text(strip_escapes(time_format).c_str(), &tm);
			else
				value = format_ctime_text(&tm);
		}
	}

	if (modifiers & MOD_BASENAME) {
		std::string copy = value;
		value = basename(copy.data());
	}
	if (modifiers & MOD_DIRNAME) {
		std::string copy = value;
		value = dirname(copy.data());
	}
	if (modifiers & MOD_QUOTE_SHELL)
		value = quote_shell(value);
	if (modifiers & MOD_QUOTE_STYLE)
		value = quote_style(value);
	*out = std::move(value);
	return true;
}

// ----------------------------------------------------------------- modifiers

struct format_modifier {
	std::string name; // one or two characters
	std::vector<std::string> argv;
};

static bool
is_two_char_operator(std::string_view s)
{
	return s == "||" || s == "&&" || s == "!=" || s == "==" || s == "<=" || s == ">=";
}

// Parses the modifier list at the start of text. Returns false when the text
// has no (valid) list; then the whole text is the key.
static bool
format_build_modifiers(format_expand_state *es, std::string_view text,
    std::vector<format_modifier> *list, std::string_view *key)
{
	// A list always ends at a ":"; most keys are plain names without one.
	if (text.find(':') == std::string_view::npos)
		return false;
	size_t cp = 0, n = text.size();
	auto ends_here = [&](size_t at) { return at < n && (text[at] == ';' || text[at] == ':'); };

	while (cp < n && text[cp] != ':') {
		if (text[cp] == ';') {
			cp++;
			continue;
		}
		if (cp + 2 <= n && is_two_char_operator(text.substr(cp, 2)) && ends_here(cp + 2)) {
			list->push_back({ std::string(text.substr(cp, 2)), {} });
			cp += 2;
			continue;
		}
		char c = text[cp];
		if (strchr("labcdnwETSWP<>", c) != nullptr && c != '\0' && ends_here(cp + 1)) {
			list->push_back({ std::string(1, c), {} });
			cp++;
			continue;
		}
		if (strchr("mCNst=peq", c) == nullptr || c == '\0')
			return false;
		format_modifier fm;
		fm.name = std::string(1, c);
		cp++;
		if (ends_here(cp)) {
			list->push_back(std::move(fm));
			continue;
		}
		if (cp >= n)
			return false;
		if (ispunct((unsigned char)text[cp]) && text[cp] != '-') {
			char delim = text[cp++];
			const char ends[] = { delim, ';', ':', '\0' };
			for (;;) {
				size_t end = format_scan_to(text.substr(cp), ends);
				if (end == std::string_view::npos)
					return false;
				fm.argv.push_back(format_expand1(es, text.substr(cp, end)));
				cp += end;
				if (text[cp] != delim)
					break; // ";" or ":" ends the last argument
				cp++;
				if (cp >= n)
					return false;
				if (ends_here(cp))
					break;
			}
		} else {
			size_t end = format_scan_to(text.substr(cp), ":;");
			if (end == std::string_view::npos)
				return false;
			fm.argv.push_back(format_expand1(es, text.substr(cp, end)));
			cp += end;
		}
		list->push_back(std::move(fm));
	}
	if (cp >= n)
		return false;
	*key = text.substr(cp + 1);
	if (log_level() > 0 || (es->ft->flags & FORMAT_VERBOSE)) {
		for (size_t i = 0; i < list->size(); i++) {
			const format_modifier &fm = (*list)[i];
			flog_at(es, "format_replace", "modifier %zu is %s", i, fm.name.c_str());
			for (size_t j = 0; j < fm.argv.size(); j++) {
				flog_at(es, "format_replace", "modifier %zu argument %zu: %s", i, j,
				    fm.argv[j].c_str());
			}
		}
	}
	return true;
}

// --------------------------------------------------------------- substitute

// Replaces the matches of pattern in text by with, where "\N" stands for
// group N and a backslash takes the next character literally.
static std::string
format_substitute(format_expand_state *es, const std::string &pattern, const std::string &with,
    const std::string &text, bool icase)
{
	if (text.empty())
		return text;
	regex_t r;
	if (regcomp(&r, pattern.c_str(), REG_EXTENDED | (icase ? REG_ICASE : 0)) != 0)
		return text;
	std::string out;
	size_t start = 0, last = 0, len = text.size();
	// Set at first: an empty match at the very start is a real match.
	bool empty = true;
	regmatch_t m[10];
	while (start <= len) {
		if (regexec(&r, text.c_str() + start, 10, m, start > 0 ? REG_NOTBOL : 0) != 0) {
			out.append(text, last < start ? last : start, std::string::npos);
			break;
		}
		size_t ms = start + (size_t)m[0].rm_so, me = start + (size_t)m[0].rm_eo;
		out.append(text, last, ms - last);
		if (!empty && ms == me && ms == last) {
			empty = true;
			start = me + 1;
		} else {
			for (size_t i = 0; i < with.size(); i++) {
				if (with[i] != '\\') {
					out += with[i];
					continue;
				}
				if (++i == with.size())
					break;
				char d = with[i];
				if (d >= '0' && d <= '9') {
					const regmatch_t &g = m[d - '0'];
					if (g.rm_so != -1 && g.rm_eo > g.rm_so) {
						out.append(text, start + (size_t)g.rm_so,
						    (size_t)(g.rm_eo - g.rm_so));
						continue;
					}
				}
				out += d;
			}
			last = start = me;
			empty = false;
		}
		if (pattern[0] == '^') {
			out.append(text, last, std::string::npos);
			break;
		}
	}
	regfree(&r);
	flog(es, "substitute '%s' to '%s': %s", pattern.c_str(), with.c_str(), out.c_str());
	return out;
}

// --------------------------------------------------------------------- loops

static std::string
expand_element(format_expand_state *es, std::string_view fmt, session *s, winlink *wl,
    window_pane *wp, uint32_t tag)
{
	format_context *ft = es->ft;
	format_context *nft = format_context_new(ft->c, ft->item, tag, ft->flags);
	format_defaults(nft, ft->c, s, wl, wp);
	format_expand_state next = *es;
	next.ft = nft;
	std::string out = format_expand1(&next, fmt);
	format_context_release(nft);
	return out;
}

static bool
loop_sessions(format_expand_state *es, std::string_view fmt, std::string *out)
{
	std::vector<uint32_t> ids;
	for (const auto &[name, s] : sessions)
		ids.push_back(s->id);
	for (uint32_t id : ids) {
		session *s = session_by_id(id);
		if (s == nullptr)
			continue;
		flog_at(es, "format_loop_sessions", "session loop: $%u", s->id);
		*out += expand_element(es, fmt, s, nullptr, nullptr, 0);
	}
	return true;
}

// Splits "all,current" into the two formats; without "," both are the same.
static void
split_current(std::string_view key, std::string_view *all, std::string_view *current)
{
	size_t comma = format_scan_to(key, ",");
	if (comma == std::string_view::npos) {
		*all = *current = key;
		return;
	}
	*all = key.substr(0, comma);
	*current = key.substr(comma + 1);
}

static bool
loop_windows(format_expand_state *es, std::string_view key, std::string *out)
{
	session *s = es->ft->s;
	if (s == nullptr) {
		flog_at(es, "format_loop_windows", "window loop but no session");
		return false;
	}
	std::string_view all, current;
	split_current(key, &all, &current);
	std::vector<int> indexes;
	for (const auto &[idx, wl] : s->windows)
		indexes.push_back(idx);
	for (int idx : indexes) {
		winlink *wl = winlink_at(s->windows, idx);
		if (wl == nullptr || wl->win == nullptr)
			continue;
		flog_at(es, "format_loop_windows", "window loop: %u @%u", (unsigned)wl->idx,
		    wl->win->id);
		std::string_view fmt = wl == s->current_winlink ? current : all;
		*out += expand_element(es, fmt, s, wl, nullptr, wl->win->id | FORMAT_WINDOW_TAG);
	}
	return true;
}

static bool
loop_panes(format_expand_state *es, std::string_view key, std::string *out)
{
	window *w = es->ft->w;
	if (w == nullptr) {
		flog_at(es, "format_loop_panes", "pane loop but no window");
		return false;
	}
	std::string_view all, current;
	split_current(key, &all, &current);
	std::vector<uint32_t> ids;
	for (const auto &wp : w->panes)
		ids.push_back(wp->id);
	for (uint32_t id : ids) {
		window_pane *wp = pane_by_id(id);
		if (wp == nullptr || wp->win != w)
			continue;
		flog_at(es, "format_loop_panes", "pane loop: %%%u", wp->id);
		std::string_view fmt = wp == w->active ? current : all;
		*out +=
		    expand_element(es, fmt, es->ft->s, es->ft->wl, wp, wp->id | FORMAT_PANE_TAG);
	}
	return true;
}

// --------------------------------------------------------------- arithmetic

static std::string
format_expression(format_expand_state *es, const format_modifier *fm, std::string_view key)
{
	const char *from = "format_replace_expression";
	const std::string &op = fm->argv[0];
	static const char *const operators[] = { "+", "-", "*", "/", "%", "m", "==", "!=", ">", "<",
		">=", "<=" };
	bool valid = false;
	for (const char *o : operators)
		valid = valid || op == o;
	if (!valid) {
		flog_at(es, from, "expression has no valid operator: '%s'", op.c_str());
		return "";
	}
	bool floating = fm->argv.size() >= 2 && fm->argv[1].find('f') != std::string::npos;
	long long prec = floating ? 2 : 0;
	if (fm->argv.size() >= 3 && !whole_number(fm->argv[2], 0, FORMAT_MAX_PRECISION, &prec)) {
		flog_at(es, from, "expression precision %s: %s", fm->argv[2].c_str(), "invalid");
		return "";
	}
	std::string left, right;
	if (!format_split_pair(es, key, true, &left, &right)) {
		flog_at(es, from, "expression syntax error");
		return "";
	}
	auto number = [](const std::string &text, double *v) {
		if (text.empty())
			return false;
		char *end = nullptr;
		errno = 0;
		*v = strtod(text.c_str(), &end);
		return *end == '\0' && errno == 0;
	};
	double l, r;
	if (!number(left, &l)) {
		flog_at(es, from, "expression left side is invalid: %s", left.c_str());
		return "";
	}
	if (!number(right, &r)) {
		flog_at(es, from, "expression right side is invalid: %s", right.c_str());
		return "";
	}
	std::string out;
	if (!floating) {
		// Whole numbers stay exact; a result that does not fit, or a
		// division by zero, is empty.
		auto whole = [](const std::string &text, double v) {
			char *end = nullptr;
			errno = 0;
			long long n = strtoll(text.c_str(), &end, 10);
			if (*end == '\0' && errno == 0)
				return n;
			v = std::trunc(v);
			if (v >= 9.2e18)
				return LLONG_MAX;
			if (v <= -9.2e18)
				return LLONG_MIN;
			return (long long)v;
		};
		long long a = whole(left, l), b = whole(right, r), n = 0;
		bool ok = true;
		if (op == "+")
			ok = !__builtin_add_overflow(a, b, &n);
		else if (op == "-")
			ok = !__builtin_sub_overflow(a, b, &n);
		else if (op == "*")
			ok = !__builtin_mul_overflow(a, b, &n);
		else if (op == "/" || op == "%" || op == "m") {
			ok = b != 0 && !(a == LLONG_MIN && b == -1);
			if (ok)
				n = op == "/" ? a / b : a % b;
		} else if (op == "==")
			n = a == b;
		else if (op == "!=")
			n = a != b;
		else if (op == ">")
			n = a > b;
		else if (op == "<")
			n = a < b;
		else if (op == ">=")
			n = a >= b;
		else
			n = a <= b;
		if (ok)
			out = std::to_string(n);
		flog_at(es, from, "expression result is %s", out.c_str());
		return out;
	}
	double result;
	if (op == "+")
		result = l + r;
	else if (op == "-")
		result = l - r;
	else if (op == "*")
		result = l * r;
	else if (op == "/")
		result = l / r;
	else if (op == "%" || op == "m")
		result = std::fmod(l, r);
	else if (op == "==")
		result = std::fabs(l - r) < 1e-9;
	else if (op == "!=")
		result = std::fabs(l - r) > 1e-9;
	else if (op == ">")
		result = l > r;
	else if (op == "<")
		result = l < r;
	else if (op == ">=")
		result = l >= r;
	else
		result = l <= r;
	// A division by zero (or a result too large to print) is empty.
	if (!std::isfinite(result)) {
		flog_at(es, from, "expression result is %s", "");
		return "";
	}
	char *text = nullptr;
	if (asprintf(&text, "%.*f", (int)prec, result) < 0)
		return "";
	out = text;
	free(text);
	flog_at(es, from, "expression result is %s", out.c_str());
	return out;
}

// -------------------------------------------------------------- replacement

static bool
format_match(
    format_expand_state *es, const format_modifier *fm, std::string_view key, std::string *value)
{
	std::string left, right;
	if (!format_split_pair(es, key, true, &left, &right)) {
		flog(es, "compare %s syntax error: %.*s", fm->name.c_str(), (int)key.size(),
		    key.data());
		return false;
	}
	flog(es, "compare %s left is: %s", fm->name.c_str(), left.c_str());
	flog(es, "compare %s right is: %s", fm->name.c_str(), right.c_str());
	const std::string &n = fm->name;
	bool result;
	if (n == "m") {
		bool regex = false, icase = false;
		if (!fm->argv.empty()) {
			regex = fm->argv[0].find('r') != std::string::npos;
			icase = fm->argv[0].find('i') != std::string::npos;
		}
		if (regex) {
			regex_t r;
			int flags = REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0);
			if (regcomp(&r, left.c_str(), flags) != 0)
				result = false;
			else {
				result = regexec(&r, right.c_str(), 0, nullptr, 0) == 0;
				regfree(&r);
			}
		} else
			result =
			    fnmatch(left.c_str(), right.c_str(), icase ? FNM_CASEFOLD : 0) == 0;
	} else if (n == "||")
		result = format_truth(left) || format_truth(right);
	else if (n == "&&")
		result = format_truth(left) && format_truth(right);
	else if (n == "==")
		result = left == right;
	else if (n == "!=")
		result = left != right;
	else if (n == "<")
		result = left < right;
	else if (n == ">")
		result = left > right;
	else if (n == "<=")
		result = left <= right;
	else
		result = left >= right;
	value->assign(1, result ? '1' : '0');
	return true;
}

static bool
format_conditional(format_expand_state *es, std::string_view key, int modifiers,
    const std::string &time_format, std::string *value)
{
	std::string_view rest = key.substr(1);
	size_t comma = format_scan_to(rest, ",");
	if (comma == std::string_view::npos) {
		flog(es, "condition syntax error: %.*s", (int)rest.size(), rest.data());
		return false;
	}
	std::string condition(rest.substr(0, comma));
	flog(es, "condition is: %s", condition.c_str());
	std::string result;
	if (format_lookup(es, condition, modifiers & (MOD_TIME | MOD_PRETTY), time_format, &result))
		flog(es, "condition '%s' found: %s", condition.c_str(), result.c_str());
	else {
		result = format_expand1(es, condition);
		if (result == condition) {
			flog(es, "condition '%s' not found; assuming false", condition.c_str());
			result.clear();
		}
	}
	std::string yes, no;
	std::string_view branches = rest.substr(comma + 1);
	if (!format_split_pair(es, branches, false, &yes, &no)) {
		flog(es, "condition '%s' syntax error: %.*s", condition.c_str(),
		    (int)branches.size(), branches.data());
		return false;
	}
	if (format_truth(result)) {
		flog(es, "condition '%s' is true", condition.c_str());
		*value = format_expand1(es, yes);
	} else {
		flog(es, "condition '%s' is false", condition.c_str());
		*value = format_expand1(es, no);
	}
	return true;
}

static bool
format_replace(format_expand_state *es, std::string_view text, std::string *out)
{
	std::vector<format_modifier> list;
	std::string_view key = text;
	if (!format_build_modifiers(es, text, &list, &key)) {
		list.clear();
		key = text;
	}

	int modifiers = 0;
	const format_modifier *cmp = nullptr, *search = nullptr, *expr = nullptr;
	std::vector<const format_modifier *> subs;
	std::string time_format, marker;
	int limit = 0, width = 0;
	bool has_limit = false, has_width = false;
	for (const format_modifier &fm : list) {
		if (fm.name.size() == 2) {
			cmp = &fm;
			continue;
		}
		long long v;
		switch (fm.name[0]) {
		case 'l':
			modifiers |= MOD_LITERAL;
			break;
		case 'a':
			modifiers |= MOD_CHARACTER;
			break;
		case 'c':
			modifiers |= MOD_COLOUR;
			break;
		case 'b':
			modifiers |= MOD_BASENAME;
			break;
		case 'd':
			modifiers |= MOD_DIRNAME;
			break;
		case 'n':
			modifiers |= MOD_LENGTH;
			break;
		case 'w':
			modifiers |= MOD_WIDTH;
			break;
		case 'E':
			modifiers |= MOD_EXPAND;
			break;
		case 'T':
			modifiers |= MOD_EXPAND_TIME;
			break;
		case 'S':
			modifiers |= MOD_SESSIONS;
			break;
		case 'W':
			modifiers |= MOD_WINDOWS;
			break;
		case 'P':
			modifiers |= MOD_PANES;
			break;
		case '<':
		case '>':
		case 'm':
			cmp = &fm;
			break;
		case 'C':
			search = &fm;
			break;
		case 'e':
			if (!fm.argv.empty() && fm.argv.size() <= 3)
				expr = &fm;
			break;
		case 's':
			if (fm.argv.size() == 2 || fm.argv.size() == 3)
				subs.push_back(&fm);
			break;
		case '=':
			if (fm.argv.empty() ||
			    !whole_number(fm.argv[0], -FORMAT_MAX_WIDTH * 100LL,
			        FORMAT_MAX_WIDTH * 100LL, &v))
				break;
			limit = (int)v;
			has_limit = true;
			marker = fm.argv.size() >= 2 ? fm.argv[1] : "";
			break;
		case 'p':
			if (fm.argv.empty() || !whole_number(fm.argv[0], INT_MIN, INT_MAX, &v))
				break;
			// Wider than anything drawn: clamp so memory stays bounded.
			if (v > FORMAT_MAX_WIDTH)
				v = FORMAT_MAX_WIDTH;
			if (v < -FORMAT_MAX_WIDTH)
				v = -FORMAT_MAX_WIDTH;
			width = (int)v;
			has_width = true;
			break;
		case 'N':
			modifiers &= ~(MOD_WINDOW_NAME | MOD_SESSION_NAME);
			if (fm.argv.empty() || fm.argv[0] == "w")
				modifiers |= MOD_WINDOW_NAME;
			else if (fm.argv[0] == "s")
				modifiers |= MOD_SESSION_NAME;
			break;
		case 't':
			modifiers |= MOD_TIME;
			if (fm.argv.empty())
				break;
			if (fm.argv[0].find('p') != std::string::npos)
				modifiers |= MOD_PRETTY;
			else if (fm.argv.size() >= 2 && fm.argv[0].find('f') != std::string::npos)
				time_format = fm.argv[1];
			break;
		case 'q':
			if (fm.argv.empty())
				modifiers |= MOD_QUOTE_SHELL;
			else if (fm.argv[0].find('e') != std::string::npos ||
			    fm.argv[0].find('h') != std::string::npos)
				modifiers |= MOD_QUOTE_STYLE;
			break;
		}
	}

	if (modifiers & MOD_LITERAL) {
		*out += key;
		flog(es, "literal string is '%.*s'", (int)key.size(), key.data());
		return true;
	}

	format_context *ft = es->ft;
	std::string value;
	if (modifiers & MOD_CHARACTER) {
		long long v;
		std::string k = format_expand1(es, key);
		if (whole_number(k, 32, 126, &v))
			value = std::string(1, (char)v);
	} else if (modifiers & MOD_COLOUR) {
		std::string k = format_expand1(es, key);
		int c = colour_to_rgb(colour_from_text(k.c_str()));
		if (c != -1) {
			char buf[16];
			snprintf(buf, sizeof buf, "%06x", c & 0xffffff);
			value = buf;
		}
	} else if (modifiers & (MOD_SESSIONS | MOD_WINDOWS | MOD_PANES)) {
		bool ok;
		if (modifiers & MOD_SESSIONS)
			ok = loop_sessions(es, key, &value);
		else if (modifiers & MOD_WINDOWS)
			ok = loop_windows(es, key, &value);
		else
			ok = loop_panes(es, key, &value);
		if (!ok)
			return false;
	} else if (modifiers & (MOD_WINDOW_NAME | MOD_SESSION_NAME)) {
		std::string name = format_expand1(es, key);
		if (modifiers & MOD_SESSION_NAME)
			value.assign(1, session_by_name(name) != nullptr ? '1' : '0');
		else {
			if (ft->s == nullptr) {
				flog_at(es, "format_window_name", "window name but no session");
				return false;
			}
			value = "0";
			for (const auto &[idx, wl] : ft->s->windows) {
				if (wl->win != nullptr && wl->win->name == name) {
					value = "1";
					break;
				}
			}
		}
	} else if (search != nullptr) {
		std::string what = format_expand1(es, key);
		bool regex = false, icase = false;
		if (!search->argv.empty()) {
			regex = search->argv[0].find('r') != std::string::npos;
			icase = search->argv[0].find('i') != std::string::npos;
		}
		if (ft->wp == nullptr) {
			flog(es, "search '%s' but no pane", what.c_str());
			value = "0";
		} else {
			flog(es, "search '%s' pane %%%u", what.c_str(), ft->wp->id);
			value =
			    std::to_string(window_pane_search(ft->wp, what.c_str(), regex, icase));
		}
	} else if (cmp != nullptr) {
		if (!format_match(es, cmp, key, &value))
			return false;
	} else if (!key.empty() && key[0] == '?') {
		if (!format_conditional(es, key, modifiers, time_format, &value))
			return false;
	} else if (expr != nullptr) {
		value = format_expression(es, expr, key);
	} else if (key.find("#{") != std::string_view::npos) {
		flog(es, "expanding inner format '%.*s'", (int)key.size(), key.data());
		value = format_expand1(es, key);
	} else {
		std::string name(key);
		if (format_lookup(es, name, modifiers, time_format, &value))
			flog(es, "format '%s' found: %s", name.c_str(), value.c_str());
		else {
			flog(es, "format '%s' not found", name.c_str());
			value.clear();
		}
	}

	if (modifiers & MOD_EXPAND_TIME) {
		format_expand_state next = *es;
		next.flags |= FORMAT_EXPAND_TIME;
		value = format_expand1(&next, value);
	} else if (modifiers & MOD_EXPAND)
		value = format_expand1(es, value);

	for (const format_modifier *fm : subs) {
		bool icase = fm->argv.size() == 3 && fm->argv[2].find('i') != std::string::npos;
		value = format_substitute(es, fm->argv[0], fm->argv[1], value, icase);
	}

	if (has_limit && limit != 0) {
		unsigned n = (unsigned)(limit > 0 ? limit : -limit);
		std::string cut =
		    limit > 0 ? format_keep_left(value, n) : format_keep_right(value, n);
		if (!marker.empty() && cut != value)
			cut = limit > 0 ? cut + marker : marker + cut;
		value = std::move(cut);
		flog(es, "applied length limit %d: %s", limit, value.c_str());
	}
	if (has_width && width != 0) {
		unsigned target = (unsigned)(width > 0 ? width : -width);
		unsigned have = format_display_width(value);
		if (have < target) {
			std::string pad(target - have, ' ');
			value = width > 0 ? value + pad : pad + value;
		}
		flog(es, "applied padding width %d: %s", width, value.c_str());
	}
	if (modifiers & MOD_LENGTH) {
		value = std::to_string(value.size());
		flog(es, "replacing with length: %s", value.c_str());
	}
	if (modifiers & MOD_WIDTH) {
		value = std::to_string(format_display_width(value));
		flog(es, "replacing with width: %s", value.c_str());
	}

	flog(es, "replaced '%.*s' with '%s'", (int)text.size(), text.data(), value.c_str());
	*out += value;
	return true;
}

// ------------------------------------------------------------------ scanner

static const char *
alias_of(char c)
{
	switch (c) {
	case 'D':
		return "pane_id";
	case 'F':
		return "window_flags";
	case 'H':
		return "host";
	case 'I':
		return "window_index";
	case 'P':
		return "pane_index";
	case 'S':
		return "session_name";
	case 'T':
		return "pane_title";
	case 'W':
		return "window_name";
	case 'h':
		return "host_short";
	}
	return nullptr;
}

namespace {
// Keeps the nesting depth right on every way out of a call.
struct depth_guard {
	format_expand_state *es;
	explicit depth_guard(format_expand_state *e) : es(e) { es->loop++; }
	~depth_guard() { es->loop--; }
};
} // namespace

std::string
format_expand1(format_expand_state *es, std::string_view text)
{
	const char *from = "format_expand1";
	if (text.empty())
		return "";
	if (es->loop >= FORMAT_LOOP_LIMIT) {
		flog_at(es, from, "reached loop limit (%u)", FORMAT_LOOP_LIMIT);
		return "";
	}
	if (es->budget != nullptr) {
		if (*es->budget == 0) {
			flog_at(es, from, "expansion is too large");
			return "";
		}
		(*es->budget)--;
	}
	depth_guard guard(es);
	flog_at(es, from, "expanding format: %.*s", (int)text.size(), text.data());

	std::string timed;
	if ((es->flags & FORMAT_EXPAND_TIME) && text.find('%') != std::string_view::npos) {
		format_now(es->ft);
		std::string fmt(text);
		char buf[8192];
		size_t n = strftime(buf, sizeof buf, fmt.c_str(), &es->ft->tm);
		if (n == 0) {
			flog_at(es, from, "format is too long");
			return "";
		}
		timed.assign(buf, n);
		if (timed != fmt)
			flog_at(es, from, "after time expanded: %s", timed.c_str());
		text = timed;
	}

	std::string out;
	out.reserve(64);
	size_t i = 0, n = text.size();
	while (i < n) {
		char ch = text[i];
		if (ch != '#') {
			size_t next = text.find('#', i);
			if (next == std::string_view::npos)
				next = n;
			out.append(text.substr(i, next - i));
			i = next;
			continue;
		}
		size_t run = 0;
		while (i + run < n && text[i + run] == '#')
			run++;
		if (run >= 2 && i + run < n && text[i + run] == '[') {
			flog_at(es, from, "found #*%zu[", run);
			out.append(text.substr(i, run + 1));
			i += run + 1;
			continue;
		}
		if (i + 1 >= n) {
			out += '#';
			break;
		}
		ch = text[i + 1];
		if (ch == '#' || ch == ',' || ch == '}') {
			flog_at(es, from, "found #%c", ch);
			out += ch;
			i += 2;
			continue;
		}
		if (ch == '(') {
			size_t depth = 1, j = i + 2;
			for (; j < n; j++) {
				if (text[j] == '(')
					depth++;
				else if (text[j] == ')' && --depth == 0)
					break;
			}
			if (j >= n)
				break;
			std::string_view cmd = text.substr(i + 2, j - (i + 2));
			flog_at(es, from, "found #(): %.*s", (int)cmd.size(), cmd.data());
			out += format_job_get(es, cmd);
			i = j + 1;
			continue;
		}
		if (ch == '{') {
			std::string_view rest = text.substr(i + 2);
			size_t end = format_scan_to(rest, "}");
			if (end == std::string_view::npos)
				break;
			std::string_view inner = rest.substr(0, end);
			flog_at(es, from, "found #{}: %.*s", (int)inner.size(), inner.data());
			if (!format_replace(es, inner, &out)) {
				flog_at(es, "format_replace", "failed %.*s", (int)inner.size(),
				    inner.data());
				break;
			}
			i += 2 + end + 1;
			continue;
		}
		const char *alias = alias_of(ch);
		if (alias != nullptr) {
			size_t before = out.size();
			if (!format_replace(es, alias, &out)) {
				flog_at(es, "format_replace", "failed %s", alias);
				break;
			}
			flog_at(es, from, "found #%c: %s", ch, out.c_str() + before);
			i += 2;
			continue;
		}
		out += '#';
		out += ch;
		i += 2;
	}
	flog_at(es, from, "result is: %s", out.c_str());
	return out;
}

// --------------------------------------------------------------- public API

static std::string
expand_top(format_context *ft, std::string_view text, int flags)
{
	unsigned long budget = FORMAT_EXPAND_BUDGET;
	format_expand_state es;
	es.ft = ft;
	es.flags = flags;
	es.budget = &budget;
	return format_expand1(&es, text);
}

std::string
format_expand_text(format_context *ft, std::string_view text)
{
	return expand_top(ft, text, 0);
}

std::string
format_expand_text_time(format_context *ft, std::string_view text)
{
	return expand_top(ft, text, FORMAT_EXPAND_TIME);
}

void
format_defaults(format_context *ft, client *c, session *s, winlink *wl, window_pane *wp)
{
	const char *from = "format_defaults";
	if (c != nullptr && s != nullptr && c->session != s)
		log_line("%s: session does not match", from);
	if (c != nullptr)
		log_line("%s: c=%s", from, c->name.c_str());
	else
		log_line("%s: c=none", from);
	if (s != nullptr)
		log_line("%s: s=$%u", from, s->id);
	else
		log_line("%s: s=none", from);
	if (wl != nullptr)
		log_line("%s: wl=%u", from, (unsigned)wl->idx);
	else
		log_line("%s: wl=none", from);
	if (wp != nullptr)
		log_line("%s: wp=%%%u", from, wp->id);
	else
		log_line("%s: wp=none", from);

	if (wp != nullptr)
		ft->type = FORMAT_TYPE_PANE;
	else if (wl != nullptr)
		ft->type = FORMAT_TYPE_WINDOW;
	else if (s != nullptr)
		ft->type = FORMAT_TYPE_SESSION;
	else
		ft->type = FORMAT_TYPE_NONE;

	if (s == nullptr && c != nullptr)
		s = c->session;
	if (s != nullptr && !session_exists(s))
		s = nullptr;
	if (wl == nullptr && s != nullptr)
		wl = s->current_winlink;
	ft->s = s;
	ft->wl = wl;
	window *w = wl != nullptr ? wl->win : nullptr;
	if (wp == nullptr && w != nullptr)
		wp = w->active;
	if (w == nullptr && wp != nullptr)
		w = wp->win;
	ft->w = w;
	ft->wp = wp;
	if (ft->pb == nullptr)
		ft->pb = buffers_newest(nullptr);
}

format_context *
format_context_for(queue_item *item, client *c, session *s, winlink *wl, window_pane *wp)
{
	format_context *ft = format_context_new(c, item, 0, 0);
	format_defaults(ft, c, s, wl, wp);
	return ft;
}

std::string
format_expand_for(
    std::string_view text, queue_item *item, client *c, session *s, winlink *wl, window_pane *wp)
{
	format_context *ft = format_context_for(item, c, s, wl, wp);
	std::string out = format_expand_text_time(ft, text);
	format_context_release(ft);
	return out;
}
