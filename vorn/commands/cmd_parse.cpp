// The command language: the parser (recursive descent over the grammar
// documented at parse_script) and the build step from parse tree to
// cmd_list; the lexer is in cmd_parse_lex.cpp.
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
#include "commands/cmd_parse_private.h"
#include "commands/cmd_queue.h"

namespace {

struct tree_list;

// WORD_TEXT is a word from the lexer, WORD_BLOCK a braced block parsed into a nested tree, and
// WORD_BUILT_LIST a command list already built, which only parse_commands_words produces.
enum word_kind {
	WORD_TEXT,
	WORD_BLOCK,
	WORD_BUILT_LIST
};

// Only the member that matches kind is used: text for WORD_TEXT, the owned nested tree for
// WORD_BLOCK, and built for WORD_BUILT_LIST.
struct tree_word {
	word_kind kind = WORD_TEXT;
	std::string text;
	std::unique_ptr<tree_list> block;
	cmd_list_handle built;
};

// line is filled in after every word has been read. A command whose block spans several lines
// therefore carries the line where it ends.
struct tree_command {
	unsigned line = 0;
	std::vector<tree_word> words;
};

struct tree_list {
	std::vector<tree_command> commands;
};

// Parser symbols on the stack are bounded like a generated parser's stack,
// which also bounds the recursion of this one.
constexpr unsigned max_depth = 10000;

} // namespace

// One token of lookahead: the lexer runs only when no token is buffered. p->text is overwritten by
// the next lex, so callers copy it before they consume and peek again.
static int
peek(cmd_parser *p)
{
	if (!p->have_token) {
		p->token = cmd_parse_next_token(p, &p->text);
		p->have_token = true;
	}
	return p->token;
}

// Only drops the buffered token. The next peek lexes a fresh one.
static void
consume(cmd_parser *p)
{
	p->have_token = false;
}

// Returns false so callers can write "return syntax_error(p)". A message recorded earlier stays,
// because the first error wins.
static bool
syntax_error(cmd_parser *p)
{
	cmd_parse_set_error(p, "syntax error");
	return false;
}

// Each nesting level adds 3, so about 3334 nested blocks or conditions pass the limit of 10000.
// Depth is given back only on the success paths, because a failed parse is abandoned.
static bool
push_depth(cmd_parser *p, unsigned n)
{
	p->depth += n;
	if (p->depth > max_depth) {
		cmd_parse_set_error(p, "memory exhausted");
		return false;
	}
	return true;
}

// open_if already folds the enclosing scopes into flag, so only the innermost scope needs
// checking.
static bool
scope_taken(const cmd_parser *p)
{
	return p->scopes.empty() || p->scopes.back().flag;
}

// Assignments take effect while parsing. They are skipped in check-only mode, in a branch not
// taken, and when no environment service is installed.
static void
assign(cmd_parser *p, const std::string &word, bool hidden)
{
	if ((p->pr->flags & PARSE_CHECK_ONLY) || !scope_taken(p))
		return;
	const cmd_services *s = cmd_services_get();
	if (s->environ_put != nullptr)
		s->environ_put(word.c_str(), hidden);
}

// cond_value: COND_TEXT or WORD, expanded; true unless empty or "0".
static bool
read_condition(cmd_parser *p, bool *truth)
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
			cmd_parse_set_error(p, cause);
			return false;
		}
	} else if (format.find('#') != std::string::npos) {
		cmd_parse_set_error(p, "formats are not available in conditions");
		return false;
	} else
		value = format;
	*truth = !value.empty() && value != "0";
	return true;
}

// The scope holds {flag, taken, outer}. outer remembers whether the enclosing scope was active, so
// %elif and %else inside a skipped block stay off even when their own condition holds.
static void
open_if(cmd_parser *p, bool truth)
{
	bool outer = scope_taken(p);
	p->scopes.push_back(cmd_parse_scope{ outer && truth, truth, outer });
}

// For "%if 0 / %elif 1 / %else", the elif gets flag true and sets taken, so the else is off. For
// "%if 1 / %elif 1", taken is already true, so the elif is off.
static void
open_elif(cmd_parser *p, bool truth)
{
	cmd_parse_scope &s = p->scopes.back();
	s.flag = s.outer && !s.taken && truth;
	s.taken = s.taken || truth;
}

static void
open_else(cmd_parser *p)
{
	cmd_parse_scope &s = p->scopes.back();
	s.flag = s.outer && !s.taken;
	s.taken = true;
}

static bool parse_stmt(cmd_parser *p, tree_list *out);
static bool parse_cmd_seq(cmd_parser *p, tree_list *out);

// block_body: stmt '}' | stmt_list stmt '}'
// A block still open at the end of the input is an error at the line of
// its opening brace.
static bool
parse_block_body(cmd_parser *p, tree_list *out, unsigned open_line)
{
	if (!push_depth(p, 3))
		return false;
	// Each statement in a block ends with a newline or '}'. The token is consumed before it is
	// checked.
	for (;;) {
		if (!parse_stmt(p, out))
			return false;
		int t = peek(p);
		consume(p);
		if (t == TOK_CLOSE)
			break;
		// The error is recorded at the brace's line first, so the syntax_error that follows cannot
		// replace it.
		if (t == TOK_END)
			cmd_parse_set_error_at(p, open_line, "syntax error");
		if (t != TOK_NEWLINE)
			return syntax_error(p);
	}
	p->depth -= 3;
	return true;
}

// cmd_item: assign | opt_assign WORD | opt_assign WORD word_list
static bool
parse_cmd_item(cmd_parser *p, tree_list *out)
{
	// An assignment alone is a whole statement. "A=1 cmd args" assigns first and then parses cmd
	// as the command.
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
		// After the command name, an assignment-shaped word such as "x=y" is an ordinary argument.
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
		// The word count is checked against the same bound, so a command with too many words also
		// fails with "memory exhausted".
		if (p->depth + cmd.words.size() > max_depth) {
			cmd_parse_set_error(p, "memory exhausted");
			return false;
		}
	}
	cmd.line = p->pr->line;
	// Commands in a branch not taken are still parsed, so their syntax is checked, but they are
	// dropped.
	if (scope_taken(p))
		out->commands.push_back(std::move(cmd));
	return true;
}

// line_cond after open_if:
//   cmd_seq [line_elif_chain] [open_else cmd_seq] close_if
static bool
parse_line_cond_rest(cmd_parser *p, tree_list *out)
{
	// The caller has already pushed the scope with open_if; the %endif here pops it.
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
parse_seq_element(cmd_parser *p, tree_list *out)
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
parse_cmd_seq_rest(cmd_parser *p, tree_list *out)
{
	// A ';' followed by a token that cannot start an element, such as a newline, '}' or %endif, is
	// accepted as an empty element. So "a ;" and "a ; ; b" both parse.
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
parse_cmd_seq(cmd_parser *p, tree_list *out)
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
parse_branch(cmd_parser *p, tree_list *out)
{
	// A branch holds at least one statement, and a blank line counts as an empty one. At end of
	// input, the empty statement is followed by TOK_END, not a newline, so the loop ends in a
	// syntax error instead of spinning.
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
parse_block_cond_rest(cmd_parser *p, tree_list *out)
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
parse_stmt(cmd_parser *p, tree_list *out)
{
	// A %if followed directly by a newline starts the block form. Otherwise the line form follows,
	// and after its %endif more "; ..." elements may come.
	switch (peek(p)) {
	case TOK_HIDE:
		consume(p);
		if (peek(p) != TOK_ASSIGN)
			return syntax_error(p);
		// p->text is read before consume, while it still holds the assignment.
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
	// Any other token is an empty statement. The caller decides whether the token that follows is
	// acceptable.
	return true;
}

// script: empty | stmt_list, where stmt_list is (stmt '\n')+.
static bool
parse_script(cmd_parser *p, tree_list *out)
{
	// The lexer returns one TOK_NEWLINE at end of input before TOK_END, so a last line without a
	// newline still ends its statement.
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
	cmd_parser p;
	p.pr = pr;
	p.input = input;
	// An error recorded by the lexer fails the parse even when the grammar accepted the input. A
	// plain "syntax error" is supplied only when nothing was recorded.
	if (!parse_script(&p, out) || p.failed) {
		if (!p.failed)
			cmd_parse_set_error(&p, "syntax error");
		*error = p.error;
		// A partly built tree is discarded, so a failed parse never hands back commands.
		out->commands.clear();
		return false;
	}
	return true;
}

static bool build_list(
    tree_list *tree, parse_request *pr, cmd_list_handle *result, std::string *error);

// Builds one command into a new list (nullptr when an alias expands to
// nothing).
static bool
build_command(tree_command *cmd, parse_request *pr, cmd_list_handle *result, std::string *error)
{
	// A null result tells build_list to add nothing. This happens when an alias expands to
	// nothing.
	result->reset(nullptr);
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
		// The call's remaining words are appended to the last command of the expansion. For
		// example, alias "a ; b -t" used as "x foo" becomes "a ; b -t foo".
		auto &last = expanded.commands.back().words;
		for (size_t i = 1; i < cmd->words.size(); i++)
			last.push_back(std::move(cmd->words[i]));
		// Aliases are turned off while the expansion is built, so an alias that names itself is
		// not expanded again. The caller's flags are restored afterwards.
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
			cmd_list_handle nested;
			if (!build_list(w.block.get(), pr, &nested, error))
				return false;
			args_item v;
			v.kind = ARGS_ITEM_COMMANDS;
			v.commands = std::move(nested);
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
	// Build errors are prefixed with "file:line: " when a file name is known.
	if (built == nullptr) {
		if (pr->file.empty())
			*error = cause;
		else
			*error = pr->file + ":" + std::to_string(cmd->line) + ": " + cause;
		return false;
	}
	*result = cmd_list_create();
	cmd_list_push(result->list, std::move(built));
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
	// In verbose mode, each group is printed with its first command's line before it joins the
	// result.
	if ((pr->flags & PARSE_VERBOSE) && pr->item != nullptr && !group->list->commands.empty()) {
		std::string text = cmd_list_to_text(group->list, false);
		std::string line = std::to_string(group->list->commands.front()->line);
		if (pr->file.empty())
			print(pr->item, (line + ": " + text).c_str());
		else
			print(pr->item, (pr->file + ":" + line + ": " + text).c_str());
	}
	// The group's commands move into result and the handle is cleared, so the next group starts
	// from a new list.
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
build_list(tree_list *tree, parse_request *pr, cmd_list_handle *result, std::string *error)
{
	if (log_level() > 0)
		log_tree(tree, "parse_build");
	cmd_list_handle out = cmd_list_create();
	cmd_list_handle group;
	bool first = true;
	unsigned previous_line = 0;
	for (auto &cmd : tree->commands) {
		// Commands on the same source line form one group, and a new line closes the previous
		// group. For "a ; b\nc" the groups are [a, b] and [c]. PARSE_SINGLE_GROUP keeps everything
		// in one group.
		if (!(pr->flags & PARSE_SINGLE_GROUP) && !first && cmd.line != previous_line)
			finish_group(pr, out.list, &group);
		first = false;
		previous_line = cmd.line;
		if (group.list == nullptr)
			group = cmd_list_create();

		// pr->line is set before each build, so alias parsing and messages see that command's
		// line.
		pr->line = cmd.line;
		cmd_list_handle built;
		// On failure, the partial out list and group are dropped with their handles.
		if (!build_command(&cmd, pr, &built, error))
			return false;
		if (built.list != nullptr)
			cmd_list_absorb(group.list, built.list);
	}
	finish_group(pr, out.list, &group);
	*result = std::move(out);
	return true;
}

static parse_outcome
parse_and_build(std::string_view input, parse_request *pr)
{
	parse_outcome outcome;
	tree_list tree;
	if (!parse_to_tree(input, pr, &tree, &outcome.error))
		return outcome;
	if (!build_list(&tree, pr, &outcome.commands, &outcome.error))
		return outcome;
	outcome.status = PARSE_OK;
	return outcome;
}

parse_outcome
parse_commands_buffer(std::string_view buffer, parse_request *pr)
{
	parse_request local;
	if (pr == nullptr)
		pr = &local;
	// Empty input gives an empty list without running the parser.
	if (buffer.empty()) {
		parse_outcome outcome;
		outcome.status = PARSE_OK;
		outcome.commands = cmd_list_create();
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
	// The whole stream is read into memory before parsing. A read error ends the loop just as end
	// of file does.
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
	// The flag is set on the caller's request and stays set after the call.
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
	// These words are not lexed, so no quoting, escapes, "~" or "$" expansion apply. Every command
	// gets pr->line.
	current.line = pr->line;
	for (const auto &v : values) {
		if (v.kind == ARGS_ITEM_STRING) {
			std::string s = v.string;
			bool end = false;
			// "foo;" gives word "foo" and ends the command. "foo\;" gives the word "foo;" and
			// continues. A lone ";" adds no word and only ends the command.
			if (!s.empty() && s.back() == ';') {
				s.pop_back();
				if (!s.empty() && s.back() == '\\')
					s.back() = ';';
				else
					end = true;
			}
			if (!end || !s.empty())
				current.words.push_back(tree_word{ WORD_TEXT, s, nullptr, {} });
			// An end with no words pending creates no empty command, so ";" ";" builds nothing.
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
	// A last command without a closing ';' is still kept.
	if (!current.words.empty())
		tree.commands.push_back(std::move(current));

	parse_outcome outcome;
	if (!build_list(&tree, pr, &outcome.commands, &outcome.error))
		return outcome;
	outcome.status = PARSE_OK;
	return outcome;
}
