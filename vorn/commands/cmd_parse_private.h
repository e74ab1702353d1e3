// Shared between the command language's lexer (cmd_parse_lex.cpp) and its
// parser (cmd_parse.cpp): the tokens, the parser's state and the lexer's
// entry points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cmd_parse.h"

// Tokens the lexer hands the parser.
enum cmd_token {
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

// One %if scope. flag: commands here are taken; taken: an earlier branch
// of this %if was true; outer: the enclosing scope is taken.
struct cmd_parse_scope {
	bool flag = false;
	bool taken = false;
	bool outer = true;
};

// One parse: the input and the lexer's position in it, the first error, the
// %if scopes and the token read ahead.
struct cmd_parser {
	parse_request *pr = nullptr;
	std::string_view input;
	size_t offset = 0;
	bool condition = false; // the next token may be a #{ } condition
	bool end_of_line = false; // count a line before the next token
	bool end_of_file = false; // the final newline has been returned
	unsigned escapes = 0; // backslashes read ahead, not yet handed out
	bool failed = false;
	std::string error;
	std::vector<cmd_parse_scope> scopes;
	unsigned depth = 0;

	bool have_token = false;
	int token = TOK_END;
	std::string text;
};

// Reads the next token; its text (a word, an assignment, a condition) into
// text.
int cmd_parse_next_token(cmd_parser *p, std::string *text);
// The first error wins; in a file it names the line.
void cmd_parse_set_error_at(cmd_parser *p, unsigned line, const std::string &message);
void cmd_parse_set_error(cmd_parser *p, const std::string &message);
