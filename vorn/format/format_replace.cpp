// The format language's replacements: one "#{...}" with its modifiers
// (conditionals, comparisons, matches, arithmetic, substitution, loops over
// sessions, windows and panes, padding and trimming) turned into text.
// Scanning, name lookup and the modifier list are in format.cpp.
#include <bsd/stdlib.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <regex.h>
#include <vector>

#include "base/log.h"
#include "base/str_printf.h"
#include "format/format.h"
#include "format/format_private.h"
#include "model/client.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"

// --------------------------------------------------------------- substitute

// Replaces the matches of pattern in text by with, where "\N" stands for
// group N and a backslash takes the next character literally.
static std::string
format_substitute(format_expand_state *es, const std::string &pattern, const std::string &with,
    const std::string &text, bool icase)
{
	// Empty text is returned as it is, without compiling the pattern. An invalid pattern also
	// returns the text unchanged.
	if (text.empty())
		return text;
	regex_t r;
	if (regcomp(&r, pattern.c_str(), REG_EXTENDED | (icase ? REG_ICASE : 0)) != 0)
		return text;
	std::string out;
	size_t start = 0, last = 0, len = text.size();
	// Set at first: an empty match at the very start is a real match.
	bool empty = true;
	// This holds the whole match plus groups 1 to 9, matching the single digit after '\'.
	regmatch_t m[10];
	while (start <= len) {
		// REG_NOTBOL after the first search stops '^' from matching in the middle of the text.
		if (regexec(&r, text.c_str() + start, 10, m, start > 0 ? REG_NOTBOL : 0) != 0) {
			// This appends the unmatched rest of the text, from the end of the last replacement.
			out.append(text, last < start ? last : start, std::string::npos);
			break;
		}
		size_t ms = start + (size_t)m[0].rm_so, me = start + (size_t)m[0].rm_eo;
		out.append(text, last, ms - last);
		// An empty match at the same place where the previous match ended is skipped by moving one
		// character on, while last keeps the skipped text. For example, "x*" with "-" on "ab"
		// gives "-a-b-".
		if (!empty && ms == me && ms == last) {
			empty = true;
			start = me + 1;
		} else {
			for (size_t i = 0; i < with.size(); i++) {
				if (with[i] != '\\') {
					out += with[i];
					continue;
				}
				// A trailing lone backslash is dropped.
				if (++i == with.size())
					break;
				char d = with[i];
				if (d >= '0' && d <= '9') {
					// Group offsets are relative to start, because regexec ran on text + start.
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
		// A pattern that begins with '^' is replaced at most once, and the rest of the text is
		// copied as it is.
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
	// Each element gets its own context, filled from the given session, winlink and pane and
	// tagged with tag. The copied state shares the caller's budget pointer. The context is freed
	// when the function returns.
	format_context *ft = es->ft;
	format_context_ptr nft_owner = format_context_create(ft->c, ft->item, tag, ft->flags);
	format_context *nft = nft_owner.get();
	format_defaults(nft, ft->c, s, wl, wp);
	format_expand_state next = *es;
	next.ft = nft;
	std::string out = format_expand1(&next, fmt);
	return out;
}

static bool
loop_sessions(format_expand_state *es, std::string_view fmt, std::string *out)
{
	// Ids are collected first, and each one is looked up again before use, so a session that is no
	// longer found is skipped.
	std::vector<uint32_t> ids;
	for (const auto &[name, s] : model().sessions)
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
	// The split uses the first top-level comma, so commas inside a nested "#{...}" do not split
	// the key.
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
		// The session's current window uses the second format, and every other window uses the
		// first.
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
		// A pane that is no longer found, or that now belongs to another window, is skipped.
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
	// argv[0] is the operator. An 'f' in argv[1] selects floating point, with a default precision
	// of 2 places (0 otherwise). argv[2] sets the precision, from 0 to FORMAT_MAX_PRECISION, and
	// is used only by the floating path.
	bool floating = fm->argv.size() >= 2 && fm->argv[1].find('f') != std::string::npos;
	long long prec = floating ? 2 : 0;
	if (fm->argv.size() >= 3 &&
	    !format_whole_number(fm->argv[2], 0, FORMAT_MAX_PRECISION, &prec)) {
		flog_at(es, from, "expression precision %s: %s", fm->argv[2].c_str(), "invalid");
		return "";
	}
	std::string left, right;
	if (!format_split_pair(es, key, true, &left, &right)) {
		flog_at(es, from, "expression syntax error");
		return "";
	}
	// A side counts as a number only when strtod consumes all of it without a range error.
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
			// An integer text is taken exactly. Any other number is truncated and clamped to the
			// long long range, so "2.9" becomes 2 and "1e3" becomes 1000.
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
			// "%" and "m" are the same here. LLONG_MIN / -1 is refused because the result does not
			// fit.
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
	// In floating point, "==" and "!=" compare within 1e-9. For example, "/" with 10 and 3 at
	// precision 3 gives "3.333".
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
	// Both sides are expanded before comparing. Ordering operators compare the strings byte by
	// byte, so "10" < "9" is true. The result is always "1" or "0".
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
	// For "m", the left side is the pattern and the right side the subject. An 'r' in argv[0]
	// selects extended regex, 'i' ignores case, and otherwise a glob match is used. A regex that
	// fails to compile gives "0".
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
	// The key starts with '?', and the condition runs up to the first top-level comma.
	std::string_view rest = key.substr(1);
	size_t comma = format_scan_to(rest, ",");
	if (comma == std::string_view::npos) {
		flog(es, "condition syntax error: %.*s", (int)rest.size(), rest.data());
		return false;
	}
	std::string condition(rest.substr(0, comma));
	flog(es, "condition is: %s", condition.c_str());
	std::string result;
	// The condition is first looked up as a name with only the time modifiers. Otherwise it is
	// expanded, and an expansion that returns the text unchanged counts as false.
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
	// The branches are split without expanding, so only the chosen branch is expanded.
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

bool
format_replace(format_expand_state *es, std::string_view text, std::string *out)
{
	std::vector<format_modifier> list;
	std::string_view key = text;
	// If the modifier list is invalid, it is discarded and the whole text becomes the key.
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
		// Any two-character modifier name is taken as the comparison.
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
			// An expression needs one to three arguments. Substitutions need two or three, and
			// several are applied in the order given.
			if (!fm.argv.empty() && fm.argv.size() <= 3)
				expr = &fm;
			break;
		case 's':
			if (fm.argv.size() == 2 || fm.argv.size() == 3)
				subs.push_back(&fm);
			break;
		case '=':
			// The limit is accepted within ±1,000,000 columns. The optional second argument is the
			// marker shown where text was cut.
			if (fm.argv.empty() ||
			    !format_whole_number(fm.argv[0], -FORMAT_MAX_WIDTH * 100LL,
			        FORMAT_MAX_WIDTH * 100LL, &v))
				break;
			limit = (int)v;
			has_limit = true;
			marker = fm.argv.size() >= 2 ? fm.argv[1] : "";
			break;
		case 'p':
			if (fm.argv.empty() ||
			    !format_whole_number(fm.argv[0], INT_MIN, INT_MAX, &v))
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
			// Each N modifier replaces the one before it. With no argument, or "w", it tests
			// window names, and with "s" it tests session names.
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

	// A literal key is copied as it is, and no other modifier applies to it.
	if (modifiers & MOD_LITERAL) {
		*out += key;
		flog(es, "literal string is '%.*s'", (int)key.size(), key.data());
		return true;
	}

	format_context *ft = es->ft;
	std::string value;
	// Only the first matching kind produces the value, in this order: character, colour, loops,
	// name test, search, comparison, conditional, expression, inner format, then lookup.
	if (modifiers & MOD_CHARACTER) {
		long long v;
		std::string k = format_expand1(es, key);
		// A number from 32 to 126 becomes that ASCII character. Anything else becomes empty.
		if (format_whole_number(k, 32, 126, &v))
			value = std::string(1, (char)v);
	} else if (modifiers & MOD_COLOUR) {
		std::string k = format_expand1(es, key);
		// A known colour becomes six lowercase hex digits, and an unknown one becomes empty.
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
		// A window loop with no session, or a pane loop with no window, makes the whole
		// replacement invalid.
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

	// E expands the value once more, and T does the same while also expanding time.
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

	// The limit keeps the left n or the right n, and the marker is added only when something was
	// cut. For example, limit 5 with marker "..." turns "abcdefgh" into "abcde...", and -5 turns
	// it into "...defgh".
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
		// Padding is measured in display width. A positive width pads on the right and a negative
		// width on the left, so 6 on "abc" gives "abc   ".
		if (have < target) {
			std::string pad(target - have, ' ');
			value = width > 0 ? value + pad : pad + value;
		}
		flog(es, "applied padding width %d: %s", width, value.c_str());
	}
	// These come after the limit and padding, so they measure the padded value. n counts bytes and
	// w counts display columns.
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
