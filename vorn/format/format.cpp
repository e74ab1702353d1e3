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

// Both tables stay null until their setters run, and every use below tests for null first, so
// expansion still works with neither one installed.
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

void
format_install_style_expander()
{
	// Registers format_expand_text as the expander the options layer calls; that path applies no
	// time escapes.
	options_set_expander(format_expand_text);
}


// ---------------------------------------------------------------- contexts

format_context_ptr
format_context_create(client *c, queue_item *item, uint32_t tag, int flags)
{
	// The fields are filled before merge runs, so the queue's merge callback sees the new
	// context's client, tag and flags.
	auto ft = std::make_unique<format_context>();
	ft->c = c;
	if (c != nullptr)
		client_ref(c);
	ft->item = item;
	ft->tag = tag;
	ft->flags = flags;
	if (item != nullptr && queue_ops != nullptr && queue_ops->merge != nullptr)
		queue_ops->merge(ft.get(), item);
	// Ownership moves to a pointer whose deleter calls format_context_destroy, so the client
	// reference taken above is released when the context goes away.
	return format_context_ptr(ft.release());
}

void
format_context_destroy(format_context *ft)
{
	if (ft == nullptr)
		return;
	// Owning the pointer here deletes the context at scope exit, after the client reference below
	// has been released.
	std::unique_ptr<format_context> owned(ft);
	if (ft->c != nullptr)
		client_unref(ft->c);
}

void
format_set_text(format_context *ft, std::string_view name, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// operator[] either adds the name or returns the existing entry. Resetting it clears any
	// earlier time or lazy setting, so the last setter wins.
	format_var &v = ft->vars[std::string(name)];
	v = format_var{};
	// Most values are set as "%s" (every item variable of every context).
	if (strcmp(fmt, "%s") == 0) {
		v.text = va_arg(ap, const char *);
		va_end(ap);
		return;
	}
	// Any other format goes through string_vprintf.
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
	// Zero means the clock has not been read yet. The first call reads it and fills tm, and later
	// calls return that same instant, so all times in one context agree.
	if (ft->now == 0) {
		ft->now = time(nullptr);
		localtime_r(&ft->now, &ft->tm);
	}
	return ft->now;
}

bool
format_truth(std::string_view text)
{
	// Only "" and exactly "0" are false; "00", " " and "false" all count as true.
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
	// A lazy variable is computed at its first lookup. If that fails, the entry is erased, so
	// later lookups treat it as absent and do not call the callback again.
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
	// A time variable also reports its seconds, so format_lookup can format it without parsing the
	// text back.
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
	// The names are copied first because caller_variable may erase a lazy entry that gives
	// nothing, which would invalidate an iterator over vars.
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
	// Nothing is formatted when logging is off and the item will not print, so the common case
	// stays cheap.
	if (log_level() == 0 && !verbose)
		return;
	va_list ap;
	va_start(ap, fmt);
	std::string msg = string_vprintf(fmt, ap);
	va_end(ap);
	log_line("%s: %s", from, msg.c_str());
	if (verbose) {
		// The printed line is '#' plus one space per nesting level, capped at ten; at depth 3 it
		// is "#   " followed by the message.
		unsigned spaces = es->loop > 10 ? 10 : es->loop;
		std::string line(1 + spaces, ' ');
		line[0] = '#';
		line.append(msg);
		queue_ops->print(ft->item, line.c_str());
	}
}

// ----------------------------------------------------------------- helpers

// A whole decimal number within [min, max] (libbsd's strtonum).
bool
format_whole_number(const std::string &text, long long min, long long max, long long *out)
{
	const char *error = nullptr;
	// strtonum sets error for a non-number, trailing characters or a value outside [min, max]; any
	// of these gives false and leaves *out unchanged.
	long long v = strtonum(text.c_str(), min, max, &error);
	if (error != nullptr)
		return false;
	*out = v;
	return true;
}

// Finds the first of ends at nesting level 0, skipping "#" escapes and
// nested "#{...}"; npos when there is none.
size_t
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
	// The bits are ORed, so '#' or '}' can also be a stop when ends contains them.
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
		// A '#' followed by an escapable character consumes both, and "#{" also opens a nested
		// level. A '#' at the very end falls through and can itself match as a stop.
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
		// Inside a nested level, '}' closes that level instead of matching. With ends "," the text
		// "#{b,c},d" returns 6 and skips the inner comma.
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
bool
format_split_pair(format_expand_state *es, std::string_view text, bool expand, std::string *left,
    std::string *right)
{
	// Only the first top-level comma splits, so "a,b,c" gives "a" and "b,c". When expand is set,
	// each side is expanded separately.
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
		// The '\0' test is needed because strchr also matches the terminator, which would
		// otherwise escape NUL bytes.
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
		// Each '#' is doubled, so "a#b" becomes "a##b", and a later expansion's "##" escape turns
		// it back into a single '#'.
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
	// strftime returns 0 when the result does not fit or is empty; in both cases an empty string
	// comes back.
	size_t n = strftime(buf, sizeof buf, fmt, tm);
	return std::string(buf, n);
}

// The short form of a time relative to now: at most five characters.
static std::string
pretty_time(format_context *ft, time_t t)
{
	time_t now = format_now(ft);
	// A future time is clamped to now, so its age is zero and it shows as a clock time.
	if (t > now)
		t = now;
	time_t age = now - t;
	struct tm tm;
	localtime_r(&t, &tm);
	const struct tm &nt = ft->tm;
	const char *fmt;
	// Under a day the result is hours and minutes. In the same month, or under four weeks, it is
	// weekday and day. An earlier month this year, or a later month last year, gives day and
	// month. Anything older gives month and two-digit year.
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
	// Locale names longer than three characters could exceed five columns, so the result is cut to
	// five.
	if (out.size() > 5)
		out.resize(5);
	return out;
}

// ------------------------------------------------------------- name lookup

static bool
option_value(format_context *ft, std::string_view name, std::string *out)
{
	// The sets are searched in this order and the first hit wins: server, pane, window, global
	// window, session, global session. A pane's own option therefore hides its window's.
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
	// The name may carry an array index, which options_split_index separates out; a name it
	// rejects cannot be an option.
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
	// The session's environment is checked before the global one. An entry without a value is
	// skipped, so the global value can show through.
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
	// Only the last two digits are written, so each field always takes exactly two characters.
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
	// The fixed part is at most 20 bytes, well within buf. The year is appended with to_string, so
	// any width fits, and the whole follows ctime's layout without its newline.
	std::string out(buf, (size_t)(p - buf));
	out += std::to_string((long long)tm->tm_year + 1900);
	return out;
}

// Looks a name up and applies the time, path and quoting modifiers.
bool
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
	// A result of 1 is a hit. A result of 0 skips both the option sets and vars_ops->find and
	// falls through to caller variables. A result of -1, as with no table installed, tries options
	// before the built-in variables.
	bool found = direct == 1;
	if (direct == -1) {
		found = option_value(ft, name, &value);
		if (!found && vars_ops != nullptr)
			found = vars_ops->find(ft, name, &value, &seconds, &is_time);
	}
	// Caller variables and then the environment are tried only after that, so an option or
	// built-in of the same name hides them.
	if (!found)
		found = caller_variable(ft, name, &value, &seconds, &is_time);
	if (!found)
		found = environment_value(ft, name, &value);
	if (!found)
		return false;

	// A time modifier needs a nonzero number of seconds. A time variable supplies it directly;
	// otherwise the text must be a whole non-negative number. Zero or unparsable text makes the
	// whole lookup fail.
	if (modifiers & MOD_TIME) {
		long long t = 0;
		if (is_time)
			t = seconds;
		else if (!format_whole_number(value, 0, LLONG_MAX, &t))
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
			// A custom time format may hold escapes such as "#:", which are removed before
			// strftime sees it.
			if (!time_format.empty())
				value = time_text(strip_escapes(time_format).c_str(), &tm);
			else
				value = format_ctime_text(&tm);
		}
	}

	if (modifiers & MOD_BASENAME) {
		// basename and dirname may modify their argument, so each works on a copy. The path
		// modifiers run after the time modifier and before quoting.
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


static bool
is_two_char_operator(std::string_view s)
{
	// These are accepted as operators only when ';' or ':' follows them.
	return s == "||" || s == "&&" || s == "!=" || s == "==" || s == "<=" || s == ">=";
}

// Parses the modifier list at the start of text. Returns false when the text
// has no (valid) list; then the whole text is the key.
bool
format_build_modifiers(format_expand_state *es, std::string_view text,
    std::vector<format_modifier> *list, std::string_view *key)
{
	// A list always ends at a ":"; most keys are plain names without one.
	if (text.find(':') == std::string_view::npos)
		return false;
	// cp walks the modifier list; ends_here tests whether a separator or the closing ':' sits at a
	// position.
	size_t cp = 0, n = text.size();
	auto ends_here = [&](size_t at) { return at < n && (text[at] == ';' || text[at] == ':'); };

	while (cp < n && text[cp] != ':') {
		if (text[cp] == ';') {
			cp++;
			continue;
		}
		// "==:" gives the operator "==", while "=5:" fails this test and is read below as '=' with
		// the argument "5".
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
		// A punctuation character other than '-' opens delimited arguments. '-' is excluded so
		// that "=-5:" reads as '=' with "-5". So "s/a/b/:name" gives s with "a" and "b", and the
		// key "name".
		if (ispunct((unsigned char)text[cp]) && text[cp] != '-') {
			char delim = text[cp++];
			const char ends[] = { delim, ';', ':', '\0' };
			for (;;) {
				size_t end = format_scan_to(text.substr(cp), ends);
				if (end == std::string_view::npos)
					return false;
				// Each argument is expanded on its own as soon as it is cut out.
				fm.argv.push_back(format_expand1(es, text.substr(cp, end)));
				cp += end;
				if (text[cp] != delim)
					break; // ";" or ":" ends the last argument
				cp++;
				// Text ending right after a delimiter has no ':' and so no key, and the list is
				// rejected.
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
	// Without a closing ':' there is no key, so the caller uses the whole text as the key.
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
	// Empty text returns before the depth or the budget is touched, so it costs nothing.
	if (text.empty())
		return "";
	if (es->loop >= FORMAT_LOOP_LIMIT) {
		flog_at(es, from, "reached loop limit (%u)", FORMAT_LOOP_LIMIT);
		return "";
	}
	// Each call on non-empty text under the depth limit takes one unit from the shared budget.
	// Once the budget reaches zero, every further call returns empty, which bounds the total work
	// of one top-level expansion.
	if (es->budget != nullptr) {
		if (*es->budget == 0) {
			flog_at(es, from, "expansion is too large");
			return "";
		}
		(*es->budget)--;
	}
	// The guard raises the depth for nested calls and lowers it on every return path.
	depth_guard guard(es);
	flog_at(es, from, "expanding format: %.*s", (int)text.size(), text.data());

	std::string timed;
	// Time escapes are applied to the raw text before any '#' scanning, so a '%' inside #{...} is
	// converted as well. A zero from strftime, meaning the result was too long or empty, drops the
	// whole text.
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
			// Plain runs are copied in one piece up to the next '#'.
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
		// Two or more '#' before '[' are copied unchanged together with the '[', so "##[" stays
		// "##[" and is not read as an escaped '#'.
		if (run >= 2 && i + run < n && text[i + run] == '[') {
			flog_at(es, from, "found #*%zu[", run);
			out.append(text.substr(i, run + 1));
			i += run + 1;
			continue;
		}
		// A lone '#' at the end is kept.
		if (i + 1 >= n) {
			out += '#';
			break;
		}
		ch = text[i + 1];
		// Escapes: "##" gives '#', "#," gives ',' and "#}" gives '}'.
		if (ch == '#' || ch == ',' || ch == '}') {
			flog_at(es, from, "found #%c", ch);
			out += ch;
			i += 2;
			continue;
		}
		if (ch == '(') {
			// Parentheses are counted, so "#(echo (a))" runs "echo (a)". An unclosed one stops
			// expansion and drops the rest of the text.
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
			// A failed replacement also stops expansion, and the text built so far is returned.
			if (!format_replace(es, inner, &out)) {
				flog_at(es, "format_replace", "failed %.*s", (int)inner.size(),
				    inner.data());
				break;
			}
			// Skips "#{", the inner text and its closing '}'.
			i += 2 + end + 1;
			continue;
		}
		const char *alias = alias_of(ch);
		if (alias != nullptr) {
			// before marks where the alias's value begins, for the log line.
			size_t before = out.size();
			if (!format_replace(es, alias, &out)) {
				flog_at(es, "format_replace", "failed %s", alias);
				break;
			}
			flog_at(es, from, "found #%c: %s", ch, out.c_str() + before);
			i += 2;
			continue;
		}
		// Any other pair, such as "#x", is kept as written.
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
	// Each top-level expansion gets a fresh budget, shared by all of its nested calls.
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
	// A mismatch is only logged; the session given by the caller is still used.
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

	// The type reflects the most specific object passed in, set before any objects are derived
	// below.
	if (wp != nullptr)
		ft->type = FORMAT_TYPE_PANE;
	else if (wl != nullptr)
		ft->type = FORMAT_TYPE_WINDOW;
	else if (s != nullptr)
		ft->type = FORMAT_TYPE_SESSION;
	else
		ft->type = FORMAT_TYPE_NONE;

	// Missing objects are derived in this order: the client's session, then its current winlink,
	// that winlink's window, and the window's active pane. A pane with no winlink still gives its
	// own window.
	if (s == nullptr && c != nullptr)
		s = c->session;
	// A session that no longer exists is dropped, and nothing is derived from it.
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
	// The newest paste buffer is chosen only when none is set, so an earlier choice is kept.
	if (ft->pb == nullptr)
		ft->pb = buffers_newest(nullptr);
}

format_context_ptr
format_context_for(queue_item *item, client *c, session *s, winlink *wl, window_pane *wp)
{
	format_context_ptr ft = format_context_create(c, item, 0, 0);
	format_defaults(ft.get(), c, s, wl, wp);
	return ft;
}

std::string
format_expand_for(
    std::string_view text, queue_item *item, client *c, session *s, winlink *wl, window_pane *wp)
{
	// The context lives only for this call and expands with time escapes.
	return format_expand_text_time(format_context_for(item, c, s, wl, wp).get(), text);
}
