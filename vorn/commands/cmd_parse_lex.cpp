// The command language's lexer: characters with line counting, escapes,
// "~" and "$" expansion in words, quoting, %if conditions and the tokens
// the parser reads.
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "base/log.h"
#include "commands/cmd.h"
#include "commands/cmd_parse_private.h"

// The first error wins; in a file it names the line.
void
cmd_parse_set_error_at(cmd_parser *p, unsigned line, const std::string &message)
{
	if (p->failed)
		return;
	p->failed = true;
	if (p->pr->file.empty())
		p->error = message;
	else
		p->error = p->pr->file + ":" + std::to_string(line) + ": " + message;
}

// Uses the line the lexer is on now.
void
cmd_parse_set_error(cmd_parser *p, const std::string &message)
{
	cmd_parse_set_error_at(p, p->pr->line, message);
}

// Bytes are returned as unsigned values, so bytes 128 to 255 never equal EOF.
static int
raw_getc(cmd_parser *p)
{
	if (p->offset >= p->input.size())
		return EOF;
	return (unsigned char)p->input[p->offset++];
}

// Joins continued lines: a newline after an odd number of backslashes
// vanishes with one of them.
static int
lex_getc(cmd_parser *p)
{
	// Backslashes counted earlier are handed out one at a time before more input is read.
	if (p->escapes != 0) {
		p->escapes--;
		return '\\';
	}
	for (;;) {
		int ch = raw_getc(p);
		// A run of backslashes is counted, not returned, until the character after it decides what
		// it means.
		if (ch == '\\') {
			p->escapes++;
			continue;
		}
		// With "\\\\\\\n", three backslashes are counted, which is odd. The newline and one
		// backslash vanish, and the other two are returned before the next character. With two
		// backslashes, the newline stays.
		if (ch == '\n' && p->escapes % 2 == 1) {
			p->pr->line++;
			p->escapes--;
			continue;
		}
		if (p->escapes != 0) {
			// The character after the run is pushed back by offset so that it is read again once
			// the pending backslashes are out. EOF is not pushed back.
			if (ch != EOF)
				p->offset--;
			p->escapes--;
			return '\\';
		}
		return ch;
	}
}

// A backslash goes back into the counter, not the offset, because it may come from a counted run.
// For any other character, the code assumes it was the last raw byte read.
static void
lex_ungetc(cmd_parser *p, int ch)
{
	if (ch == EOF)
		return;
	if (ch == '\\')
		p->escapes++;
	else
		p->offset--;
}

static bool
is_name_char(int ch)
{
	return ch != EOF && (isalnum(ch) || ch == '_');
}

static bool
read_octal(cmd_parser *p, int first, std::string *out)
{
	int second = lex_getc(p);
	if (second < '0' || second > '7') {
		cmd_parse_set_error(p, "invalid octal escape");
		return false;
	}
	int third = lex_getc(p);
	if (third < '0' || third > '7') {
		cmd_parse_set_error(p, "invalid octal escape");
		return false;
	}
	// The first digit is 0 to 3, so the largest value is 3*64+7*8+7 = 255 and fits in a byte. For
	// example, \101 gives 65.
	out->push_back((char)(64 * (first - '0') + 8 * (second - '0') + (third - '0')));
	return true;
}

static bool
read_unicode(cmd_parser *p, int type, std::string *out)
{
	// Exactly 4 or 8 hex digits are required. A newline or end of input returns false with no
	// message, and the caller then reports a syntax error.
	size_t size = type == 'u' ? 4 : 8;
	std::string digits;
	for (size_t i = 0; i < size; i++) {
		int ch = lex_getc(p);
		if (ch == EOF || ch == '\n')
			return false;
		if (!isxdigit(ch)) {
			cmd_parse_set_error(
			    p, std::string("invalid \\") + (char)type + " argument");
			return false;
		}
		digits.push_back((char)ch);
	}
	unsigned long code = strtoul(digits.c_str(), nullptr, 16);
	char mb[MB_LEN_MAX > 16 ? MB_LEN_MAX : 16];
	int n = -1;
	// Codes above 0x7fffffff are refused before the cast to wchar_t.
	if (code <= 0x7fffffff) {
		(void)wctomb(nullptr, 0);
		n = wctomb(mb, (wchar_t)code);
	}
	if (n <= 0 || n > 16) {
		cmd_parse_set_error(p, std::string("invalid \\") + (char)type + " argument");
		return false;
	}
	out->append(mb, n);
	return true;
}

static bool
read_escape(cmd_parser *p, std::string *out)
{
	int ch = lex_getc(p);
	// Octal escapes have three digits and start with 0 to 3, so a first digit of 4 to 7 is
	// rejected at once.
	if (ch >= '4' && ch <= '7') {
		cmd_parse_set_error(p, "invalid octal escape");
		return false;
	}
	if (ch >= '0' && ch <= '3')
		return read_octal(p, ch, out);
	switch (ch) {
	case EOF:
		return false;
	case 'a':
		out->push_back('\a');
		return true;
	case 'b':
		out->push_back('\b');
		return true;
	case 'e':
		out->push_back('\033');
		return true;
	case 'f':
		out->push_back('\f');
		return true;
	case 'n':
		out->push_back('\n');
		return true;
	case 'r':
		out->push_back('\r');
		return true;
	case 's':
		out->push_back(' ');
		return true;
	case 't':
		out->push_back('\t');
		return true;
	case 'v':
		out->push_back('\v');
		return true;
	case 'u':
	case 'U':
		return read_unicode(p, ch, out);
	}
	out->push_back((char)ch);
	return true;
}

static bool
read_home(cmd_parser *p, std::string *out)
{
	std::string name;
	for (;;) {
		int ch = lex_getc(p);
		// The user name runs up to a slash, a blank, a newline, a quote or end of input. That
		// terminator is pushed back for the word.
		if (ch == EOF || ch == '/' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '"' ||
		    ch == '\'') {
			lex_ungetc(p, ch);
			break;
		}
		if (name.size() >= 1022) {
			cmd_parse_set_error(p, "user name is too long");
			return false;
		}
		name.push_back((char)ch);
	}

	std::string home;
	// A bare "~" uses HOME from the environment service when it is set and non-empty. Otherwise it
	// uses the password entry of the current user.
	if (name.empty()) {
		const cmd_services *s = cmd_services_get();
		std::string value;
		if (s->environ_find != nullptr && s->environ_find("HOME", &value) && !value.empty())
			home = value;
		else {
			struct passwd *pw = getpwuid(getuid());
			if (pw == nullptr || pw->pw_dir == nullptr)
				return false;
			home = pw->pw_dir;
		}
	} else {
		// A name with an embedded NUL is refused, because c_str would cut it short. An unknown
		// user also returns false without a message.
		if (name.find('\0') != std::string::npos)
			return false;
		struct passwd *pw = getpwnam(name.c_str());
		if (pw == nullptr || pw->pw_dir == nullptr)
			return false;
		home = pw->pw_dir;
	}
	log_line("%s: ~%s -> %s", __func__, name.c_str(), home.c_str());
	*out += home;
	return true;
}

static bool
read_variable(cmd_parser *p, std::string *out)
{
	int ch = lex_getc(p);
	if (ch == EOF)
		return false;
	std::string name;
	// "${NAME}" accepts only name characters until '}'. The bare form starts with a letter or '_'
	// and stops at the first other character, which is pushed back.
	if (ch == '{') {
		for (;;) {
			ch = lex_getc(p);
			if (ch == '}')
				break;
			if (!is_name_char(ch)) {
				cmd_parse_set_error(p, "invalid environment variable");
				return false;
			}
			if (name.size() >= 1022) {
				cmd_parse_set_error(p, "environment variable is too long");
				return false;
			}
			name.push_back((char)ch);
		}
	} else {
		// A '$' not followed by a name stays literal, so "$5" remains "$5".
		if (!isalpha(ch) && ch != '_') {
			out->push_back('$');
			lex_ungetc(p, ch);
			return true;
		}
		name.push_back((char)ch);
		for (;;) {
			ch = lex_getc(p);
			if (!is_name_char(ch)) {
				lex_ungetc(p, ch);
				break;
			}
			if (name.size() >= 1022) {
				cmd_parse_set_error(p, "environment variable is too long");
				return false;
			}
			name.push_back((char)ch);
		}
	}
	const cmd_services *s = cmd_services_get();
	std::string value;
	// An unset variable, or no environment service, expands to nothing.
	if (s->environ_find != nullptr && s->environ_find(name.c_str(), &value))
		*out += value;
	log_line("%s: %s -> %s", __func__, name.c_str(), value.c_str());
	return true;
}

// A newline inside quotes stays in the word; leading blanks of the next
// line are dropped and a comment there is skipped (its newline kept).
static void
read_quoted_newline(cmd_parser *p, std::string *out)
{
	for (;;) {
		out->push_back('\n');
		p->pr->line++;
		int ch;
		do
			ch = lex_getc(p);
		while (ch == ' ' || ch == '\t');
		if (ch != '#') {
			lex_ungetc(p, ch);
			return;
		}
		int next = lex_getc(p);
		// A '#' followed by one of ",#{}:" is kept as text rather than starting a comment.
		if (next != EOF &&
		    std::string_view(",#{}:").find((char)next) != std::string_view::npos) {
			out->push_back('#');
			lex_ungetc(p, next);
			return;
		}
		while (next != '\n' && next != EOF)
			next = lex_getc(p);
		// A comment that runs to end of input ends the word's newline handling. Otherwise the loop
		// adds the newline that ended the comment.
		if (next == EOF)
			return;
	}
}

// QUOTE_START is used only as the first value of last, so the first character of a word always
// counts as a change of state.
enum quote_state {
	QUOTE_START,
	QUOTE_NONE,
	QUOTE_SINGLE,
	QUOTE_DOUBLE
};

// A quote still open at the end of the input is an error at the line where
// it opened: the rest of the input would otherwise vanish into one word.
static bool
read_word(cmd_parser *p, std::string *out)
{
	out->clear();
	quote_state state = QUOTE_NONE;
	quote_state last = QUOTE_START;
	unsigned quote_line = 0;
	for (;;) {
		int ch = lex_getc(p);
		if (ch == EOF) {
			if (state != QUOTE_NONE) {
				cmd_parse_set_error_at(p, quote_line, "syntax error");
				return false;
			}
			break;
		}
		// An unquoted word ends at a blank, a newline, ';' or '}', and that character is pushed
		// back for the tokenizer. A '{' does not end a word.
		if (state == QUOTE_NONE &&
		    (ch == '\n' || ch == ' ' || ch == '\t' || ch == ';' || ch == '}')) {
			lex_ungetc(p, ch);
			break;
		}
		quote_state before = state;
		// Only a newline inside quotes reaches here, because unquoted newlines end the word above.
		if (ch == '\n')
			read_quoted_newline(p, out);
		else if (ch == '\\' && state != QUOTE_SINGLE) {
			if (!read_escape(p, out))
				return false;
		} else if (ch == '~' && state != QUOTE_SINGLE && last != state) {
			if (!read_home(p, out))
				return false;
		} else if (ch == '$' && state != QUOTE_SINGLE) {
			if (!read_variable(p, out))
				return false;
		} else if (ch == '\'' && state != QUOTE_DOUBLE)
			state = state == QUOTE_SINGLE ? QUOTE_NONE : QUOTE_SINGLE;
		else if (ch == '"' && state != QUOTE_SINGLE)
			state = state == QUOTE_DOUBLE ? QUOTE_NONE : QUOTE_DOUBLE;
		else
			out->push_back((char)ch);
		// Records the line where a quote opens, for the error when it is never closed.
		if (before == QUOTE_NONE && state != QUOTE_NONE)
			quote_line = p->pr->line;
		last = before;
	}
	// Words are C strings to the rest of the program.
	size_t nul = out->find('\0');
	if (nul != std::string::npos)
		out->resize(nul);
	return true;
}

static bool
read_condition_format(cmd_parser *p, std::string *out)
{
	*out = "#{";
	// The tokenizer has already consumed the opening "#{", so the count starts at 1. For
	// "#{?#{a},b,c}", the count goes 1, 2, 1 and reaches 0 at the final '}'.
	unsigned open = 1;
	int last = 0;
	for (;;) {
		int ch = lex_getc(p);
		// A format still open at a newline or end of input returns false with no message, which
		// gives a generic syntax error.
		if (ch == EOF || ch == '\n')
			return false;
		out->push_back((char)ch);
		if (ch == '{' && last == '#')
			open++;
		else if (ch == '}' && --open == 0)
			break;
		last = ch;
	}
	size_t nul = out->find('\0');
	if (nul != std::string::npos)
		out->resize(nul);
	return true;
}

static bool
is_assignment(const std::string &word)
{
	// The name before '=' must start with a letter or '_' and contain only name characters.
	// "A_1=x" qualifies; "1A=x", "=x" and "a-b=c" do not.
	size_t equals = word.find('=');
	if (equals == std::string::npos || equals == 0)
		return false;
	if (!isalpha((unsigned char)word[0]) && word[0] != '_')
		return false;
	for (size_t i = 0; i < equals; i++)
		if (!is_name_char((unsigned char)word[i]))
			return false;
	return true;
}

int
cmd_parse_next_token(cmd_parser *p, std::string *text)
{
	// The line count is advanced one token after a newline, so the newline token itself still
	// belongs to the line it ended.
	if (p->end_of_line) {
		p->pr->line++;
		p->end_of_line = false;
	}
	// The condition flag lasts for exactly one token after a %-keyword. In that token, "#{" starts
	// a format instead of a comment.
	bool condition = p->condition;
	p->condition = false;
	text->clear();
	for (;;) {
		int ch = lex_getc(p);
		switch (ch) {
		case ' ':
		case '\t':
			continue;
		case EOF:
			// End of input first yields one TOK_NEWLINE and then TOK_END, so the last statement is
			// ended even without a trailing newline.
			if (!p->end_of_file) {
				p->end_of_file = true;
				return TOK_NEWLINE;
			}
			return TOK_END;
		case '\n':
			p->end_of_line = true;
			return TOK_NEWLINE;
		case ';':
			return TOK_SEMICOLON;
		case '{':
			return TOK_OPEN;
		case '}':
			return TOK_CLOSE;
		case '#': {
			int next = lex_getc(p);
			if (condition && next == '{')
				return read_condition_format(p, text) ? TOK_COND_TEXT : TOK_BAD;
			while (next != '\n' && next != EOF)
				next = lex_getc(p);
			if (next == '\n') {
				// The line is counted before the next token, as for a
				// plain newline, so the command before the comment keeps
				// its own line number.
				p->end_of_line = true;
				return TOK_NEWLINE;
			}
			// A comment at end of input falls through to the next read, which returns EOF.
			continue;
		}
		case '%': {
			std::string word = "%";
			for (;;) {
				int c = lex_getc(p);
				if (c == EOF || c == ' ' || c == '\t' || c == '\n') {
					lex_ungetc(p, c);
					break;
				}
				word.push_back((char)c);
			}
			// A '%' followed only by digits, such as "%1", is an ordinary word.
			if (word.find_first_not_of("%0123456789") == std::string::npos) {
				*text = word;
				return TOK_WORD;
			}
			// The flag is set before the keyword is matched, so it is set even for an unknown
			// %-word.
			p->condition = true;
			if (word == "%hidden")
				return TOK_HIDE;
			if (word == "%if")
				return TOK_IF;
			if (word == "%else")
				return TOK_ELSE;
			if (word == "%elif")
				return TOK_ELIF;
			if (word == "%endif")
				return TOK_ENDIF;
			return TOK_BAD;
		}
		}
		// Any other character starts a word and is pushed back, so read_word sees it first.
		lex_ungetc(p, ch);
		if (!read_word(p, text))
			return TOK_BAD;
		// The test is made on the text after quoting and expansion, so "'A=1'" is also an
		// assignment.
		return is_assignment(*text) ? TOK_ASSIGN : TOK_WORD;
	}
}
