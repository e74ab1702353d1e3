// The command language: lexer, parser (recursive descent over the grammar
// documented at parse_script) and the build step from parse tree to cmd_list.
#include "commands/cmd_parse.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <vector>

#include "base/log.h"
#include "commands/arguments.h"
#include "commands/cmd.h"
#include "commands/cmd_queue.h"

namespace {

enum token {
	TOK_END,
	TOK_NEWLINE,
	TOK_SEMICOLON,
	TOK_OPEN,
	TOK_CLOSE,
	TOK_BAD,
	TOK_HIDE,
	TOK_IF,
	TOK_ELSE,
	TOK_ELIF,
	TOK_ENDIF,
	TOK_COND_TEXT,
	TOK_WORD,
	TOK_ASSIGN,
};

struct tree_list;

enum word_kind {
	WORD_TEXT,
	WORD_BLOCK,
	WORD_BUILT_LIST
};

struct tree_word {
	word_kind kind = WORD_TEXT;
	std::string text;
	std::unique_ptr<tree_list> block;
	cmd_list_handle built;
};

struct tree_command {
	unsigned line = 0;
	std::vector<tree_word> words;
};

struct tree_list {
	std::vector<tree_command> commands;
};

// One %if scope. flag: commands here are taken; taken: an earlier branch
// of this %if was true; outer: the enclosing scope is taken.
struct scope {
	bool flag = false;
	bool taken = false;
	bool outer = true;
};

// Parser symbols on the stack are bounded like a generated parser's stack,
// which also bounds the recursion of this one.
constexpr unsigned max_depth = 10000;

struct parser {
	parse_request *pr = nullptr;
	std::string_view input;
	size_t offset = 0;
	bool condition = false; // the next token may be a #{ } condition
	bool end_of_line = false; // count a line before the next token
	bool end_of_file = false; // the final newline has been returned
	unsigned escapes = 0; // backslashes read ahead, not yet handed out
	bool failed = false;
	std::string error;
	std::vector<scope> scopes;
	unsigned depth = 0;

	bool have_token = false;
	int token = TOK_END;
	std::string text;
};

} // namespace

// The first error wins; in a file it names the line.
static void
set_error_at(parser *p, unsigned line, const std::string &message)
{
	if (p->failed)
		return;
	p->failed = true;
	if (p->pr->file.empty())
		p->error = message;
	else
		p->error = p->pr->file + ":" + std::to_string(line) + ": " + message;
}

static void
set_error(parser *p, const std::string &message)
{
	set_error_at(p, p->pr->line, message);
}

static int
raw_getc(parser *p)
{
	if (p->offset >= p->input.size())
		return EOF;
	return (unsigned char)p->input[p->offset++];
}

// Joins continued lines: a newline after an odd number of backslashes
// vanishes with one of them.
static int
lex_getc(parser *p)
{
	if (p->escapes != 0) {
		p->escapes--;
		return '\\';
	}
	for (;;) {
		int ch = raw_getc(p);
		if (ch == '\\') {
			p->escapes++;
			continue;
		}
		if (ch == '\n' && p->escapes % 2 == 1) {
			p->pr->line++;
			p->escapes--;
			continue;
		}
		if (p->escapes != 0) {
			if (ch != EOF)
				p->offset--;
			p->escapes--;
			return '\\';
		}
		return ch;
	}
}

static void
lex_ungetc(parser *p, int ch)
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
read_octal(parser *p, int first, std::string *out)
{
	int second = lex_getc(p);
	if (second < '0' || second > '7') {
		set_error(p, "invalid octal escape");
		return false;
	}
	int third = lex_getc(p);
	if (third < '0' || third > '7') {
		set_error(p, "invalid octal escape");
		return false;
	}
	out->push_back((char)(64 * (first - '0') + 8 * (second - '0') + (third - '0')));
	return true;
}

static bool
read_unicode(parser *p, int type, std::string *out)
{
	size_t size = type == 'u' ? 4 : 8;
	std::string digits;
	for (size_t i = 0; i < size; i++) {
		int ch = lex_getc(p);
		if (ch == EOF || ch == '\n')
			return false;
		if (!isxdigit(ch)) {
			set_error(p, std::string("invalid \\") + (char)type + " argument");
			return false;
		}
		digits.push_back((char)ch);
	}
	unsigned long code = strtoul(digits.c_str(), nullptr, 16);
	char mb[MB_LEN_MAX > 16 ? MB_LEN_MAX : 16];
	int n = -1;
	if (code <= 0x7fffffff) {
		(void)wctomb(nullptr, 0);
		n = wctomb(mb, (wchar_t)code);
	}
	if (n <= 0 || n > 16) {
		set_error(p, std::string("invalid \\") + (char)type + " argument");
		return false;
	}
	out->append(mb, n);
	return true;
}

static bool
read_escape(parser *p, std::string *out)
{
	int ch = lex_getc(p);
	if (ch >= '4' && ch <= '7') {
		set_error(p, "invalid octal escape");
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
read_home(parser *p, std::string *out)
{
	std::string name;
	for (;;) {
		int ch = lex_getc(p);
		if (ch == EOF || ch == '/' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '"' ||
		    ch == '\'') {
			lex_ungetc(p, ch);
			break;
		}
		if (name.size() >= 1022) {
			set_error(p, "user name is too long");
			return false;
		}
		name.push_back((char)ch);
	}

	std::string home;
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
read_variable(parser *p, std::string *out)
{
	int ch = lex_getc(p);
	if (ch == EOF)
		return false;
	std::string name;
	if (ch == '{') {
		for (;;) {
			ch = lex_getc(p);
			if (ch == '}')
				break;
			if (!is_name_char(ch)) {
				set_error(p, "invalid environment variable");
				return false;
			}
			if (name.size() >= 1022) {
				set_error(p, "environment variable is too long");
				return false;
			}
			name.push_back((char)ch);
		}
	} else {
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
				set_error(p, "environment variable is too long");
				return false;
			}
			name.push_back((char)ch);
		}
	}
	const cmd_services *s = cmd_services_get();
	std::string value;
	if (s->environ_find != nullptr && s->environ_find(name.c_str(), &value))
		*out += value;
	log_line("%s: %s -> %s", __func__, name.c_str(), value.c_str());
	return true;
}

// A newline inside quotes stays in the word; leading blanks of the next
// line are dropped and a comment there is skipped (its newline kept).
static void
read_quoted_newline(parser *p, std::string *out)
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
		if (next != EOF &&
		    std::string_view(",#{}:").find((char)next) != std::string_view::npos) {
			out->push_back('#');
			lex_ungetc(p, next);
			return;
		}
		while (next != '\n' && next != EOF)
			next = lex_getc(p);
		if (next == EOF)
			return;
	}
}

enum quote_state {
	QUOTE_START,
	QUOTE_NONE,
	QUOTE_SINGLE,
	QUOTE_DOUBLE
};

// A quote still open at the end of the input is an error at the line where
// it opened: the rest of the input would otherwise vanish into one word.
static bool
read_word(parser *p, std::string *out)
{
	out->clear();
	quote_state state = QUOTE_NONE;
	quote_state last = QUOTE_START;
	unsigned quote_line = 0;
	for (;;) {
		int ch = lex_getc(p);
		if (ch == EOF) {
			if (state != QUOTE_NONE) {
				set_error_at(p, quote_line, "syntax error");
				return false;
			}
			break;
		}
		if (state == QUOTE_NONE &&
		    (ch == '\n' || ch == ' ' || ch == '\t' || ch == ';' || ch == '}')) {
			lex_ungetc(p, ch);
			break;
		}
		quote_state before = state;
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
read_condition_format(parser *p, std::string *out)
{
	*out = "#{";
	unsigned open = 1;
	int last = 0;
	for (;;) {
		int ch = lex_getc(p);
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

static int
next_token(parser *p, std::string *text)
{
	if (p->end_of_line) {
		p->pr->line++;
		p->end_of_line = false;
	}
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
			if (word.find_first_not_of("%0123456789") == std::string::npos) {
				*text = word;
				return TOK_WORD;
			}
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
		lex_ungetc(p, ch);
		if (!read_word(p, text))
			return TOK_BAD;
		return is_assignment(*text) ? TOK_ASSIGN : TOK_WORD;
	}
}

static int
peek(parser *p)
{
	if (!p->have_token) {
		p->token = next_token(p, &p->text);
		p->have_token = true;
	}
	return p->token;
}

static void
consume(parser *p)
{
	p->have_token = false;
}

static bool
syntax_error(parser *p)
{
	set_error(p, "syntax error");
	return false;
}

static bool
push_depth(parser *p, unsigned n)
{
	p->depth += n;
	if (p->depth > max_depth) {
		set_error(p, "memory exhausted");
		return false;
	}
	return true;
}

static bool
scope_taken(const parser *p)
{
	return p->scopes.empty() || p->scopes.back().flag;
}

static void
assign(parser *p, const std::string &word, bool hidden)
{
	if ((p->pr->flags & PARSE_CHECK_ONLY) || !scope_taken(p))
		return;
	const cmd_services *s = cmd_services_get();
	if (s->environ_put != nullptr)
		s->environ_put(word.c_str(), hidden);
}

// cond_value: COND_TEXT or WORD, expanded; true unless empty or "0".
static bool
read_condition(parser *p, bool *truth)
{
	int t = peek(p);
	if (t != TOK_COND_TEXT && t != TOK_WORD)
		return syntax_error(p);
	std::string format = p->text;
	consume(p);
	const cmd_services *s = cmd_services_get();
	std::string value, cause;
	if (s->expand_condition != nullptr) {
		if (!s->expand_condition(p->pr, format, &value, &cause)) {
			set_error(p, cause);
			return false;
		}
	} else if (format.find('#') != std::string::npos) {
		set_error(p, "formats are not available in conditions");
		return false;
	} else
		value = format;
	*truth = !value.empty() && value != "0";
	return true;
}

static void
open_if(parser *p, bool truth)
{
	bool outer = scope_taken(p);
	p->scopes.push_back(scope{ outer && truth, truth, outer });
}

static void
open_elif(parser *p, bool truth)
{
	scope &s = p->scopes.back();
	s.flag = s.outer && !s.taken && truth;
	s.taken = s.taken || truth;
}

static void
open_else(parser *p)
{
	scope &s = p->scopes.back();
	s.flag = s.outer && !s.taken;
	s.taken = true;
}

static bool parse_stmt(parser *p, tree_list *out);
static bool parse_cmd_seq(parser *p, tree_list *out);

// block_body: stmt '}' | stmt_list stmt '}'
// A block still open at the end of the input is an error at the line of
// its opening brace.
static bool
parse_block_body(parser *p, tree_list *out, unsigned open_line)
{
	if (!push_depth(p, 3))
		return false;
	for (;;) {
		if (!parse_stmt(p, out))
			return false;
		int t = peek(p);
		consume(p);
		if (t == TOK_CLOSE)
			break;
		if (t == TOK_END)
			set_error_at(p, open_line, "syntax error");
		if (t != TOK_NEWLINE)
			return syntax_error(p);
	}
	p->depth -= 3;
	return true;
}

// cmd_item: assign | opt_assign WORD | opt_assign WORD word_list
static bool
parse_cmd_item(parser *p, tree_list *out)
{
	if (peek(p) == TOK_ASSIGN) {
		std::string word = p->text;
		consume(p);
		assign(p, word, false);
		if (peek(p) != TOK_WORD)
			return true;
	}
	if (peek(p) != TOK_WORD)
		return syntax_error(p);
	tree_command cmd;
	cmd.words.push_back(tree_word{ WORD_TEXT, p->text, nullptr, {} });
	consume(p);
	for (;;) {
		int t = peek(p);
		if (t == TOK_WORD || t == TOK_ASSIGN) {
			cmd.words.push_back(tree_word{ WORD_TEXT, p->text, nullptr, {} });
			consume(p);
		} else if (t == TOK_OPEN) {
			unsigned open_line = p->pr->line;
			consume(p);
			auto block = std::make_unique<tree_list>();
			if (!parse_block_body(p, block.get(), open_line))
				return false;
			cmd.words.push_back(tree_word{ WORD_BLOCK, {}, std::move(block), {} });
		} else
			break;
		if (p->depth + cmd.words.size() > max_depth) {
			set_error(p, "memory exhausted");
			return false;
		}
	}
	cmd.line = p->pr->line;
	if (scope_taken(p))
		out->commands.push_back(std::move(cmd));
	return true;
}

// line_cond after open_if:
//   cmd_seq [line_elif_chain] [open_else cmd_seq] close_if
static bool
parse_line_cond_rest(parser *p, tree_list *out)
{
	if (!push_depth(p, 3))
		return false;
	if (!parse_cmd_seq(p, out))
		return false;
	while (peek(p) == TOK_ELIF) {
		consume(p);
		bool truth;
		if (!read_condition(p, &truth))
			return false;
		open_elif(p, truth);
		if (!parse_cmd_seq(p, out))
			return false;
	}
	if (peek(p) == TOK_ELSE) {
		consume(p);
		open_else(p);
		if (!parse_cmd_seq(p, out))
			return false;
	}
	if (peek(p) != TOK_ENDIF)
		return syntax_error(p);
	consume(p);
	p->scopes.pop_back();
	p->depth -= 3;
	return true;
}

// The element after a ';' or at the start of a cmd_seq.
static bool
parse_seq_element(parser *p, tree_list *out)
{
	if (peek(p) == TOK_IF) {
		consume(p);
		bool truth;
		if (!read_condition(p, &truth))
			return false;
		open_if(p, truth);
		return parse_line_cond_rest(p, out);
	}
	return parse_cmd_item(p, out);
}

// cmd_seq: (cmd_item | line_cond) { ';' [cmd_item | line_cond] }
static bool
parse_cmd_seq_rest(parser *p, tree_list *out)
{
	while (peek(p) == TOK_SEMICOLON) {
		consume(p);
		int t = peek(p);
		if (t == TOK_IF || t == TOK_WORD || t == TOK_ASSIGN) {
			if (!parse_seq_element(p, out))
				return false;
		}
	}
	return true;
}

static bool
parse_cmd_seq(parser *p, tree_list *out)
{
	int t = peek(p);
	if (t != TOK_IF && t != TOK_WORD && t != TOK_ASSIGN)
		return syntax_error(p);
	if (!parse_seq_element(p, out))
		return false;
	return parse_cmd_seq_rest(p, out);
}

// stmt_list inside a block_cond: (stmt '\n')+ up to %else, %elif or %endif.
static bool
parse_branch(parser *p, tree_list *out)
{
	do {
		if (!parse_stmt(p, out))
			return false;
		if (peek(p) != TOK_NEWLINE)
			return syntax_error(p);
		consume(p);
	} while (peek(p) != TOK_ELSE && peek(p) != TOK_ELIF && peek(p) != TOK_ENDIF);
	return true;
}

// block_cond after open_if '\n':
//   stmt_list [elif_chain] [open_else '\n' stmt_list] close_if
static bool
parse_block_cond_rest(parser *p, tree_list *out)
{
	if (!push_depth(p, 3))
		return false;
	if (!parse_branch(p, out))
		return false;
	while (peek(p) == TOK_ELIF) {
		consume(p);
		bool truth;
		if (!read_condition(p, &truth))
			return false;
		open_elif(p, truth);
		if (peek(p) != TOK_NEWLINE)
			return syntax_error(p);
		consume(p);
		if (!parse_branch(p, out))
			return false;
	}
	if (peek(p) == TOK_ELSE) {
		consume(p);
		open_else(p);
		if (peek(p) != TOK_NEWLINE)
			return syntax_error(p);
		consume(p);
		if (!parse_branch(p, out))
			return false;
	}
	if (peek(p) != TOK_ENDIF)
		return syntax_error(p);
	consume(p);
	p->scopes.pop_back();
	p->depth -= 3;
	return true;
}

// stmt: empty | hidden_assign | block_cond | cmd_seq
static bool
parse_stmt(parser *p, tree_list *out)
{
	switch (peek(p)) {
	case TOK_HIDE:
		consume(p);
		if (peek(p) != TOK_ASSIGN)
			return syntax_error(p);
		assign(p, p->text, true);
		consume(p);
		return true;
	case TOK_IF: {
		consume(p);
		bool truth;
		if (!read_condition(p, &truth))
			return false;
		open_if(p, truth);
		if (peek(p) == TOK_NEWLINE) {
			consume(p);
			return parse_block_cond_rest(p, out);
		}
		if (!parse_line_cond_rest(p, out))
			return false;
		return parse_cmd_seq_rest(p, out);
	}
	case TOK_WORD:
	case TOK_ASSIGN:
		return parse_cmd_seq(p, out);
	}
	return true;
}

// script: empty | stmt_list, where stmt_list is (stmt '\n')+.
static bool
parse_script(parser *p, tree_list *out)
{
	while (peek(p) != TOK_END) {
		if (!parse_stmt(p, out))
			return false;
		if (peek(p) != TOK_NEWLINE)
			return syntax_error(p);
		consume(p);
	}
	return true;
}

static bool
parse_to_tree(std::string_view input, parse_request *pr, tree_list *out, std::string *error)
{
	parser p;
	p.pr = pr;
	p.input = input;
	if (!parse_script(&p, out) || p.failed) {
		if (!p.failed)
			set_error(&p, "syntax error");
		*error = p.error;
		out->commands.clear();
		return false;
	}
	return true;
}

static bool build_list(tree_list *tree, parse_request *pr, cmd_list **result, std::string *error);

// Builds one command into a new list (nullptr when an alias expands to
// nothing).
static bool
build_command(tree_command *cmd, parse_request *pr, cmd_list **result, std::string *error)
{
	*result = nullptr;
	std::string alias;
	if (!(pr->flags & PARSE_NO_ALIASES) && cmd->words[0].kind == WORD_TEXT &&
	    command_alias_expansion(cmd->words[0].text, &alias)) {
		tree_list expanded;
		if (!parse_to_tree(alias, pr, &expanded, error))
			return false;
		if (expanded.commands.empty())
			return true;
		log_line("%s: %u alias %s = %s", __func__, cmd->line, cmd->words[0].text.c_str(),
		    alias.c_str());
		auto &last = expanded.commands.back().words;
		for (size_t i = 1; i < cmd->words.size(); i++)
			last.push_back(std::move(cmd->words[i]));
		int saved = pr->flags;
		pr->flags |= PARSE_NO_ALIASES;
		bool ok = build_list(&expanded, pr, result, error);
		pr->flags = saved;
		return ok;
	}

	std::vector<args_item> values;
	values.reserve(cmd->words.size());
	for (auto &w : cmd->words) {
		switch (w.kind) {
		case WORD_TEXT:
			values.push_back(args_item_from_string(w.text));
			break;
		case WORD_BLOCK: {
			cmd_list *nested;
			if (!build_list(w.block.get(), pr, &nested, error))
				return false;
			args_item v;
			v.kind = ARGS_ITEM_COMMANDS;
			v.commands.reset(nested);
			values.push_back(std::move(v));
			break;
		}
		case WORD_BUILT_LIST:
			values.push_back(args_item_from_commands(w.built.list));
			break;
		}
	}
	std::string cause;
	std::unique_ptr<parsed_command> built = command_build(values, pr->file, cmd->line, &cause);
	if (built == nullptr) {
		if (pr->file.empty())
			*error = cause;
		else
			*error = pr->file + ":" + std::to_string(cmd->line) + ": " + cause;
		return false;
	}
	*result = cmd_list_create();
	cmd_list_push(*result, std::move(built));
	return true;
}

static void
finish_group(parse_request *pr, cmd_list *result, cmd_list_handle *group)
{
	if (group->list == nullptr)
		return;
	const cmd_services *s = cmd_services_get();
	void (*print)(queue_item *, const char *) =
	    s->item_print != nullptr ? s->item_print : cmdq_print_text;
	if ((pr->flags & PARSE_VERBOSE) && pr->item != nullptr && !group->list->commands.empty()) {
		std::string text = cmd_list_to_text(group->list, false);
		std::string line = std::to_string(group->list->commands.front()->line);
		if (pr->file.empty())
			print(pr->item, (line + ": " + text).c_str());
		else
			print(pr->item, (pr->file + ":" + line + ": " + text).c_str());
	}
	cmd_list_transfer(result, group->list);
	group->reset(nullptr);
}

static void
log_tree(const tree_list *tree, const std::string &prefix)
{
	for (size_t i = 0; i < tree->commands.size(); i++) {
		const tree_command &cmd = tree->commands[i];
		for (size_t j = 0; j < cmd.words.size(); j++) {
			const tree_word &w = cmd.words[j];
			switch (w.kind) {
			case WORD_TEXT:
				log_line("%s %zu:%zu: %s", prefix.c_str(), i, j, w.text.c_str());
				break;
			case WORD_BLOCK:
				log_line("%s %zu:%zu: { }", prefix.c_str(), i, j);
				log_tree(w.block.get(),
				    prefix + " " + std::to_string(i) + ":" + std::to_string(j));
				break;
			case WORD_BUILT_LIST:
				log_line("%s %zu:%zu: %s", prefix.c_str(), i, j,
				    cmd_list_to_text(w.built.list, false).c_str());
				break;
			}
		}
	}
}

static bool
build_list(tree_list *tree, parse_request *pr, cmd_list **result, std::string *error)
{
	if (log_level() > 0)
		log_tree(tree, "parse_build");
	cmd_list_handle out(cmd_list_create());
	cmd_list_handle group;
	bool first = true;
	unsigned previous_line = 0;
	for (auto &cmd : tree->commands) {
		if (!(pr->flags & PARSE_SINGLE_GROUP) && !first && cmd.line != previous_line)
			finish_group(pr, out.list, &group);
		first = false;
		previous_line = cmd.line;
		if (group.list == nullptr)
			group.reset(cmd_list_create());

		pr->line = cmd.line;
		cmd_list *built;
		if (!build_command(&cmd, pr, &built, error))
			return false;
		if (built != nullptr) {
			cmd_list_absorb(group.list, built);
			cmd_list_unref(built);
		}
	}
	finish_group(pr, out.list, &group);
	*result = out.release();
	return true;
}

static parse_outcome
parse_and_build(std::string_view input, parse_request *pr)
{
	parse_outcome outcome;
	tree_list tree;
	if (!parse_to_tree(input, pr, &tree, &outcome.error))
		return outcome;
	cmd_list *list;
	if (!build_list(&tree, pr, &list, &outcome.error))
		return outcome;
	outcome.status = PARSE_OK;
	outcome.commands.reset(list);
	return outcome;
}

parse_outcome
parse_commands_buffer(std::string_view buffer, parse_request *pr)
{
	parse_request local;
	if (pr == nullptr)
		pr = &local;
	if (buffer.empty()) {
		parse_outcome outcome;
		outcome.status = PARSE_OK;
		outcome.commands.reset(cmd_list_create());
		return outcome;
	}
	return parse_and_build(buffer, pr);
}

parse_outcome
parse_commands_file(FILE *stream, parse_request *pr)
{
	parse_request local;
	if (pr == nullptr)
		pr = &local;
	std::string input;
	char buf[8192];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, stream)) > 0)
		input.append(buf, n);
	return parse_and_build(input, pr);
}

parse_outcome
parse_commands_text(std::string_view text, parse_request *pr)
{
	parse_request local;
	if (pr == nullptr)
		pr = &local;
	pr->flags |= PARSE_SINGLE_GROUP;
	return parse_commands_buffer(text, pr);
}

// A client's argument vector: an argument ending in ';' ends a command
// ("\;" at the end keeps a literal ';' instead).
parse_outcome
parse_commands_words(std::span<const args_item> values, parse_request *pr)
{
	parse_request local;
	if (pr == nullptr)
		pr = &local;
	tree_list tree;
	tree_command current;
	current.line = pr->line;
	for (const auto &v : values) {
		if (v.kind == ARGS_ITEM_STRING) {
			std::string s = v.string;
			bool end = false;
			if (!s.empty() && s.back() == ';') {
				s.pop_back();
				if (!s.empty() && s.back() == '\\')
					s.back() = ';';
				else
					end = true;
			}
			if (!end || !s.empty())
				current.words.push_back(tree_word{ WORD_TEXT, s, nullptr, {} });
			if (end && !current.words.empty()) {
				tree.commands.push_back(std::move(current));
				current = tree_command{};
				current.line = pr->line;
			}
		} else if (v.kind == ARGS_ITEM_COMMANDS)
			current.words.push_back(
			    tree_word{ WORD_BUILT_LIST, {}, nullptr, v.commands });
		else
			fatal_plain("unknown argument type");
	}
	if (!current.words.empty())
		tree.commands.push_back(std::move(current));

	parse_outcome outcome;
	cmd_list *list;
	if (!build_list(&tree, pr, &list, &outcome.error))
		return outcome;
	outcome.status = PARSE_OK;
	outcome.commands.reset(list);
	return outcome;
}
