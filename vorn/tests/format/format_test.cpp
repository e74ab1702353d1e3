// The format language against a small object model: a table of
// (objects, format) -> expected text, then the context operations.
#include "tests/format/format_test_fixture.h"

#include <cstring>
#include <vector>

namespace {

// Which of the fixture's objects a row hands to format_defaults; only CLIENT also passes c1 to
// format_context_create.
enum objects {
	NONE,
	SESSION,
	WINDOW,
	PANE,
	CLIENT,
	PANE2
};

// One row of the table: the objects to expand against, the format text, and the exact text it must
// give.
struct expand_case {
	objects on;
	const char *text;
	const char *want;
};

// Caller variables every case can use.
void
add_variables(format_context *ft)
{
	// Holds a space, ';', '#' and '$' so that the q: cases show each one escaped, and q/e shows
	// them left alone apart from '#'.
	format_set_text(ft, "q", "%s", "a b;c#d$e");
	format_set_text(ft, "path", "%s", "/usr/local/bin");
	format_set_text(ft, "utf", "%s", "h\xc3\xa9llo");
	format_set_text(ft, "wide", "%s", "\xe6\x97\xa5\xe6\x9c\xac");
	// Stored as format text: a plain #{inner} returns it unchanged, and only the E: modifier
	// expands it a second time.
	format_set_text(ft, "inner", "%s", "#{session_name}");
	// Expands to itself through E:, so any use keeps recursing until the loop limit ends it with
	// nothing.
	format_set_text(ft, "self", "%s", "#{E:self}");
	// Starts with a style directive that takes no columns: =3 keeps "#[fg=red]abc", and w: gives
	// 6, not 15.
	format_set_text(ft, "styled", "%s", "#[fg=red]abcdef");
	format_set_text(ft, "hashes", "%s", "a#b");
	format_set_text(ft, "word", "%s", "abc");
	format_set_text(ft, "zero", "%s", "0");
	// The "%s" passes "100%%" through unchanged, so the value keeps both percent signs; only T:
	// runs it through strftime, which turns "%%" into "%".
	format_set_text(ft, "timefmt", "%s", "100%%");
	// 86400 + 18000 + 420 = 104820 seconds, one day five hours seven minutes after the epoch,
	// which the table expects as 1970-01-02 05:07:00.
	format_set_time(ft, "tvar", 86400 + 3600 * 5 + 60 * 7);
	// A zero time: the table expects t: on it to give nothing.
	format_set_time(ft, "tnone", 0);
}

// Each row gets a fresh context. Worked numbers: 123456789 × 1000000007 = 123456789864197523,
// which lies above 2^53 and must still print exactly; 9223372036854775807 × 2 overflows a 64-bit
// integer and gives nothing. The /|f|4 case prints 1 ÷ 3 to four places, 0.3333. Without f, 2.5 ×
// 2 gives 4, so 2.5 is read as the integer 2.
const expand_case expand_cases[] = {
	// Plain text and escapes.
	{ NONE, "", "" },
	{ NONE, "plain text", "plain text" },
	{ NONE, "a##b", "a#b" },
	{ NONE, "#,#}", ",}" },
	{ NONE, "###[fg=red]x", "###[fg=red]x" },
	{ NONE, "##[x", "##[x" },
	{ NONE, "#[fg=red]x", "#[fg=red]x" },
	{ NONE, "#x#", "#x#" },
	{ NONE, "100%", "100%" },

	// Aliases and variables.
	{ PANE, "#S:#I.#P #W #D", "abcdef:1.0 second %1" },
	{ PANE, "#{session_name}", "abcdef" },
	{ PANE, "#{session_id} #{window_id} #{pane_id}", "$0 @1 %1" },
	{ PANE, "#{next_session_id}", "$2" },
	{ PANE, "#{nonexistent}x", "x" },
	{ PANE, "#{inner}", "#{session_name}" },
	{ PANE, "#{E:inner}", "abcdef" },

	// Unterminated and failing replacements keep what came before.
	{ PANE, "a#{session_name", "a" },
	{ PANE, "x#(echo hi", "x" },
	{ PANE, "#{session_name}#{", "abcdef" },
	{ PANE, "x#{?nocomma}y", "x" },
	{ PANE, "x#{==:nocomma}y", "x" },
	{ NONE, "x#{W:#{window_index}}y", "x" },
	{ NONE, "x#{P:#{pane_id}}y", "x" },
	{ NONE, "x#{N:first}y", "x" },

	// Conditionals.
	{ NONE, "#{?#{==:a,a},yes,no}", "yes" },
	{ NONE, "#{?,yes,no}", "no" },
	{ NONE, "#{?nosuch,yes,no}", "no" },
	{ NONE, "#{?zero,yes,no}", "no" },
	{ PANE, "#{?session_name,yes,no}", "yes" },
	{ PANE, "#{?window_active,[#{window_name}],-}", "[second]" },
	{ PANE, "#{?#{session_name},#{?pane_active,A,B},C}", "A" },
	{ PANE, "#{?session_name,a#,b,c}", "a,b" },

	// Comparisons and boolean operators.
	{ NONE, "#{==:a,b}#{!=:a,b}#{<:a,b}#{>:a,b}#{<=:a,a}#{>=:a,b}", "011010" },
	{ NONE, "#{||:0,}#{||:0,x}#{&&:1,x}#{&&:1,0}", "0110" },
	{ PANE, "#{==:#{session_name},abcdef}", "1" },
	{ PANE, "#{!=:#{window_index},1}", "0" },

	// Matches.
	{ NONE, "#{m:a*,abc}#{m:A*,abc}#{m/i:A*,abc}", "101" },
	{ NONE, "#{m/r:^a.c$,abc}#{m/r:^A,abc}#{m/ri:^A,abc}#{m/r:(,abc}", "1010" },

	// Arithmetic: integers truncate, floats print with the precision.
	{ NONE, "#{e|+|:1,2}", "3" },
	{ NONE, "#{e|/|f|4:1,3}", "0.3333" },
	{ NONE, "#{e|/|:7,2}", "3" },
	{ NONE, "#{e|*|:2.5,2}", "4" },
	{ NONE, "#{e|*|f:2.5,2}", "5.00" },
	{ NONE, "#{e|-|:1,5}", "-4" },
	{ NONE, "#{e|%|:7,3}#{e|m|:7,3}", "11" },
	{ NONE, "#{e|==|:1,1.0}#{e|!=|:1,2}#{e|<|:2,1}#{e|>=|:2,2}", "1101" },
	{ NONE, "#{e|!=|f:1,1.5} #{e|==|f|0:1,1.0000000001}", "1.00 1" },
	// Whole numbers stay exact; division by zero and overflow are empty.
	{ NONE, "[#{e|/|:1,0}][#{e|%|:1,0}][#{e|/|f:1,0}][#{e|/|f:0,0}]", "[][][][]" },
	{ NONE, "#{e|*|:123456789,1000000007}", "123456789864197523" },
	{ NONE, "#{e|+|:9007199254740993,0}", "9007199254740993" },
	{ NONE, "[#{e|*|:9223372036854775807,2}]", "[]" },
	{ PANE, "#{e|-|:#{session_windows},1}", "1" },
	{ NONE, "[#{e|x|:1,2}]", "[]" },
	{ NONE, "[#{e|+|:a,2}]", "[]" },
	{ NONE, "[#{e|+|:1,2b}]", "[]" },
	{ NONE, "[#{e|+|:1}]", "[]" },
	{ NONE, "[#{e|+|f|x:1,2}]", "[]" },
	{ NONE, "[#{e|+|f|1000000000:1,2}]", "[]" },

	// Length limits and padding.
	{ PANE, "#{=3:session_name}", "abc" },
	{ PANE, "#{=-3:session_name}", "def" },
	{ PANE, "#{=/3/...:session_name}", "abc..." },
	{ PANE, "#{=/-3/...:session_name}", "...def" },
	{ PANE, "#{=/10/...:session_name}", "abcdef" },
	{ PANE, "#{=0:session_name}", "abcdef" },
	{ NONE, "#{=3:styled}|#{=-3:styled}", "#[fg=red]abc|#[fg=red]def" },
	{ NONE, "#{=2:wide}|#{=3:wide}", "\xe6\x97\xa5|\xe6\x97\xa5" },
	{ PANE, "[#{p5:pane_index}]", "[0    ]" },
	{ PANE, "[#{p-5:pane_index}]", "[    0]" },
	{ PANE, "[#{p2:session_name}]", "[abcdef]" },
	{ NONE, "[#{p4:wide}]", "[\xe6\x97\xa5\xe6\x9c\xac]" },
	{ NONE, "[#{p5:styled}]", "[#[fg=red]abcdef]" },
	{ PANE, "[#{p99999999999999:pane_index}]", "[0]" },
	{ PANE, "#{n;p2000000000:pane_index}", "10000" },
	{ PANE, "#{n;p-2000000000:pane_index}", "10000" },
	{ PANE, "[#{=/4/-;p10:session_name}]", "[abcd-     ]" },

	// Substitution.
	{ PANE, "#{s/a/b/:session_name}", "bbcdef" },
	{ PANE, "#{s/[ace]/X/:session_name}", "XbXdXf" },
	{ PANE, "#{s/a/b/;s/b/c/:session_name}", "cccdef" },
	{ PANE, "#{s/A/z/i:session_name}", "zbcdef" },
	{ PANE, "#{s/(b)(c)/\\2\\1/:session_name}", "acbdef" },
	{ PANE, "#{s/(b)(x?)/[\\2]/:session_name}", "a[2]cdef" },
	{ PANE, "#{s/b/\\\\/:session_name}", "a\\cdef" },
	{ PANE, "#{s/x*/-/:session_name}", "-a-b-c-d-e-f-" },
	{ PANE, "#{s/^/>/:session_name}", ">abcdef" },
	{ PANE, "#{s/^a/>/:session_name}", ">bcdef" },
	{ PANE, "#{s/f$/F/:session_name}", "abcdeF" },
	{ PANE, "#{s/(/x/:session_name}", "abcdef" },
	{ PANE, "#{s/a/#{window_name}/:session_name}", "secondbcdef" },
	{ NONE, "[#{s/a/b/:nosuch}]", "[]" },

	// Quoting, paths, sizes.
	{ NONE, "#{q:q}", "a\\ b\\;c\\#d\\$e" },
	{ NONE, "#{q/e:q}#{q/h:hashes}", "a b;c##d$ea##b" },
	{ NONE, "#{b:path} #{d:path}", "bin /usr/local" },
	{ NONE, "#{n:utf} #{w:utf} #{w:wide} #{w:styled}", "6 5 4 6" },
	{ NONE, "#{w:hashes}", "3" },

	// Literal, character, colour.
	{ PANE, "#{l:#{session_name}}", "#{session_name}" },
	{ PANE, "#{l:#{?a,b,c}}", "#{?a,b,c}" },
	{ NONE, "#{a:65}#{a:126}[#{a:31}#{a:200}#{a:x}]", "A~[]" },
	{ NONE, "#{c:red} #{c:#ff0000} #{c:colour21}[#{c:nosuch}#{c:default}]",
	    "800000 ff0000 0000ff[]" },

	// Times (TZ is UTC; tvar is 1970-01-02 05:07:00).
	{ NONE, "#{tvar}", "104820" },
	{ NONE, "#{t:tvar}", "Fri Jan  2 05:07:00 1970" },
	{ NONE, "#{t/f/%Y-%m-%d:tvar}", "1970-01-02" },
	{ NONE, "#{t/f/%H#:%M:tvar}", "05:07" },
	{ NONE, "[#{t:tnone}#{t:word}]", "[]" },
	{ NONE, "#{T:timefmt} #{timefmt}", "100% 100%%" },

	// Loops.
	{ NONE, "#{S:#{session_name},}", "abcdef,other," },
	{ NONE, "#{S:#{session_name}=#{W:#{window_index}}|}", "abcdef=01|other=0|" },
	{ PANE, "#{W:#{window_name} ,[#{window_name}] }", "first [second] " },
	{ PANE, "#{P:#{pane_id},*#{pane_id}}", "*%1%2" },
	{ PANE, "#{W:#{P:#{pane_id}}}", "%0%1%2" },
	{ PANE, "#{S:#{?#{==:#{session_name},abcdef},yes,no} }", "yes no " },

	// Name tests and searches.
	{ PANE, "#{N:first}#{N/w:nosuch}#{N/s:other}#{N/s:nosuch}", "1010" },
	{ NONE, "#{N/s:abcdef}", "1" },
	{ PANE, "#{C:hello}", "0" },
	{ NONE, "#{C:hello}", "0" },

	// Options and environment.
	{ PANE, "#{status-left-length}", "10" },
	{ PANE, "#{base-index}#{pane-base-index}", "00" },
	{ PANE, "#{@user-option}", "from-session" },
	{ PANE, "#{ENV_ONLY}/#{GLOBAL_ONLY}", "session/global" },
	{ NONE, "#{ENV_ONLY}/#{GLOBAL_ONLY}", "not-this/global" },

	// The loop limit stops self-reference.
	{ NONE, "a#{E:self}b", "ab" },
	{ NONE, "#{?#{==:#{E:self},},empty,set}", "empty" },
};

// Options and environment are set once before the loop; each row then builds and destroys its own
// context.
TEST_F(format_fixture, expand_table)
{
	// Set on the session's own options, so only rows with a session see "from-session".
	options_put_text(s1->oo, "@user-option", false, "%s", "from-session");
	// ENV_ONLY exists in both the session and the global environment. With a session the table
	// expects "session", without one "not-this"; GLOBAL_ONLY is found either way.
	env_assign(s1->environment, "ENV_ONLY", 0, "%s", "session");
	env_assign(global_environment, "GLOBAL_ONLY", 0, "%s", "global");
	env_assign(global_environment, "ENV_ONLY", 0, "%s", "not-this");
	for (const expand_case &c : expand_cases) {
		// FORMAT_NOJOBS keeps #( ) from starting commands, which is why "x#(echo hi" gives just
		// "x" with no job.
		format_context *ft =
		    format_context_create(c.on == CLIENT ? c1 : nullptr, nullptr, 0, FORMAT_NOJOBS)
		        .release();
		// Every enumerator has a case, so each row gets exactly the objects it names.
		switch (c.on) {
		case NONE:
			format_defaults(ft, nullptr, nullptr, nullptr, nullptr);
			break;
		case SESSION:
			format_defaults(ft, nullptr, s1, nullptr, nullptr);
			break;
		case WINDOW:
			format_defaults(ft, nullptr, s1, wl1, nullptr);
			break;
		case PANE:
			format_defaults(ft, nullptr, s1, wl1, p1);
			break;
		case PANE2:
			format_defaults(ft, nullptr, s1, wl1, p2);
			break;
		case CLIENT:
			format_defaults(ft, c1, nullptr, nullptr, nullptr);
			break;
		}
		// Caller variables go in after the defaults, so the same names are there whatever objects
		// the row uses.
		add_variables(ft);
		// The format text is streamed into the message so a failure names its row.
		EXPECT_EQ(format_expand_text(ft, c.text), c.want) << "format: " << c.text;
		format_context_destroy(ft);
	}
}

// Each expansion here must stop and return, whatever limit it reaches.
TEST_F(format_fixture, deep_nesting_and_bad_text_end_quietly)
{
	// 300 nested conditionals, each closed by ",}" which gives an empty else branch.
	std::string deep;
	for (int i = 0; i < 300; i++)
		deep += "#{?session_name,";
	deep += "x";
	for (int i = 0; i < 300; i++)
		deep += ",}";
	// Past the limit the innermost levels give nothing.
	EXPECT_EQ(expand(deep, nullptr, s1, wl1, p1), "");

	// 50 levels stay under the nesting limit and give "x", so the limit lies between 50 and 300.
	std::string shallow;
	for (int i = 0; i < 50; i++)
		shallow += "#{?session_name,";
	shallow += "x";
	for (int i = 0; i < 50; i++)
		shallow += ",}";
	EXPECT_EQ(expand(shallow, nullptr, s1, wl1, p1), "x");

	// Braces with no '#' before them are plain text and come back unchanged.
	EXPECT_EQ(expand(std::string(5000, '{'), nullptr, s1, wl1, p1), std::string(5000, '{'));
	// A name made only of '#' characters names no variable, so it expands to nothing.
	EXPECT_EQ(expand("#{" + std::string(5000, '#') + "}", nullptr, s1, wl1, p1), "");
	// Cut off inside a modifier and inside a nested replacement: the result is empty rather than
	// partial.
	EXPECT_EQ(expand("#{=/:#{p;x", nullptr, nullptr, nullptr, nullptr), "");

	// Work that doubles at every level ends too: a self-reference used twice
	// and nested loops over two sessions.
	options_put_text(global_session_options, "@twice", false, "%s", "x#{E:@twice}#{E:@twice}");
	// Each level uses @twice twice, so unchecked work would double at every level; the result is
	// checked only for being all 'x' and longer than 100.
	std::string twice = expand("#{E:@twice}", nullptr, s1, nullptr, nullptr);
	EXPECT_EQ(twice.find_first_not_of('x'), std::string::npos);
	EXPECT_GT(twice.size(), 100u);
	// 60 nested S loops over the fixture's two sessions would mean 2^60 copies of "x" without a
	// bound; only the characters are checked, not the count.
	std::string loops;
	for (int i = 0; i < 60; i++)
		loops += "#{S:x";
	loops += std::string(60, '}');
	// The format is expanded with no objects at all, so the S: loops take their sessions from the
	// model rather than from the context.
	std::string many = expand(loops, nullptr, nullptr, nullptr, nullptr);
	EXPECT_EQ(many.find_first_not_of('x'), std::string::npos);
}

// Lines printed for a verbose expansion.
std::vector<std::string> printed;
// merge adds a variable whenever the context has a queue item; print records each verbose line in
// printed.
const format_queue_ops recording_ops = {
	.merge = [](format_context *ft,
	             queue_item *) { format_set_text(ft, "from_item", "%s", "merged"); },
	.print = [](queue_item *, const char *line) { printed.push_back(line); },
};

TEST_F(format_fixture, queue_items_merge_variables_and_see_verbose_steps)
{
	// The ops are installed for the whole program, so they are reset at the end of the test to
	// keep other tests unaffected.
	format_set_queue_ops(&recording_ops);
	printed.clear();
	// Any non-null pointer does as the item: neither op uses its queue_item argument.
	auto *item = reinterpret_cast<queue_item *>(&printed);
	// FORMAT_VERBOSE sends each step of an expansion to the print op.
	format_context *ft =
	    format_context_create(nullptr, item, 0, FORMAT_VERBOSE | FORMAT_NOJOBS).release();
	format_defaults(ft, nullptr, s1, nullptr, nullptr);
	format_set_text(ft, "self", "%s", "#{E:self}");
	EXPECT_EQ(format_expand_text(ft, "#{from_item}"), "merged");
	ASSERT_FALSE(printed.empty());
	EXPECT_EQ(printed.front(), "# expanding format: #{from_item}");
	EXPECT_EQ(printed.back(), "# result is: merged");

	printed.clear();
	// The self-reference ends empty, and the verbose lines must include the loop-limit message
	// with its count of 100.
	EXPECT_EQ(format_expand_text(ft, "#{E:self}"), "");
	bool limit_seen = false;
	for (const std::string &line : printed)
		limit_seen = limit_seen || line == "#          reached loop limit (100)";
	EXPECT_TRUE(limit_seen);
	format_context_destroy(ft);
	format_set_queue_ops(nullptr);
}

TEST_F(format_fixture, time_escapes_apply_only_when_asked)
{
	format_context *ft = format_context_create(nullptr, nullptr, 0, FORMAT_NOJOBS).release();
	format_defaults(ft, nullptr, s1, nullptr, nullptr);
	// 3 days + 13 h + 45 min after the epoch, so "%H:%M" must read 13:45; ft->tm is refilled to
	// match the new now.
	ft->now = 86400 * 3 + 3600 * 13 + 60 * 45;
	localtime_r(&ft->now, &ft->tm);
	// Plain expansion leaves strftime escapes alone; only format_expand_text_time applies them,
	// turning "%%" into "%".
	EXPECT_EQ(format_expand_text(ft, "%H:%M #S"), "%H:%M abcdef");
	EXPECT_EQ(format_expand_text_time(ft, "%H:%M #S %%"), "13:45 abcdef %");
	// 13:45 is after noon, hence "PM".
	EXPECT_EQ(format_expand_text_time(ft, "%p"), "PM");
	// A result longer than the buffer gives nothing.
	EXPECT_EQ(format_expand_text_time(ft, std::string(9000, 'x') + "%H"), "");
	format_context_destroy(ft);
}

// The current time, the time being shown, and the short text expected for it.
struct pretty_case {
	time_t now;
	time_t then;
	const char *want;
};

TEST_F(format_fixture, pretty_times_are_short)
{
	const time_t day = 86400;
	const time_t y2024_03_15 = 1710460800; // Friday 2024-03-15 00:00 UTC
	// Worked case: two days before Friday the 15th is Wednesday the 13th, shown as "Wed13"; 400
	// days back falls in February of the previous year, shown as "Feb23".
	const pretty_case cases[] = {
		{ y2024_03_15 + 3600 * 10, y2024_03_15 + 3600 * 2 + 60 * 5, "02:05" },
		{ y2024_03_15, y2024_03_15 + day * 3, "00:00" }, // future counts as now
		{ y2024_03_15, y2024_03_15 - day * 2, "Wed13" }, // same month
		{ y2024_03_15, y2024_03_15 - day * 20, "Sat24" }, // under 28 days
		{ y2024_03_15, y2024_03_15 - day * 60, "15Jan" }, // earlier month this year
		{ y2024_03_15, y2024_03_15 - day * 250, "09Jul" }, // later month last year
		{ y2024_03_15, y2024_03_15 - day * 400, "Feb23" }, // older
	};
	// now is set by hand in each context so the results do not depend on the real clock.
	for (const pretty_case &c : cases) {
		format_context *ft =
		    format_context_create(nullptr, nullptr, 0, FORMAT_NOJOBS).release();
		ft->now = c.now;
		localtime_r(&ft->now, &ft->tm);
		format_set_time(ft, "then", c.then);
		EXPECT_EQ(format_expand_text(ft, "#{t/p:then}"), c.want) << c.then;
		format_context_destroy(ft);
	}
}

// Only null, empty and "0" count as false; "00" and a lone space are true.
TEST(format_truth, values)
{
	EXPECT_FALSE(format_truth((const char *)nullptr));
	EXPECT_FALSE(format_truth(""));
	EXPECT_FALSE(format_truth("0"));
	EXPECT_TRUE(format_truth("00"));
	EXPECT_TRUE(format_truth(" "));
	EXPECT_TRUE(format_truth("1"));
	EXPECT_TRUE(format_truth(std::string_view("no")));
}

// width is the display width of text; left and right are what format_keep_left and
// format_keep_right give when kept to limit columns.
struct width_case {
	const char *text;
	unsigned width;
	unsigned limit;
	const char *left;
	const char *right;
};

TEST(format_width, display_width_and_trimming)
{
	// The cases include two-column characters and a control byte, so the locale is set before any
	// width is taken.
	format_test_locale();
	// In "a##b", "##" is one '#' column, so the width is 3 and keeping two columns gives "a##". A
	// limit of 5 on three columns returns the text whole.
	const width_case cases[] = {
		{ "abcdef", 6, 3, "abc", "def" },
		{ "#[fg=red]abcdef", 6, 3, "#[fg=red]abc", "#[fg=red]def" },
		{ "ab#[fg=red]cd#[bg=blue]ef", 6, 3, "ab#[fg=red]c", "#[fg=red]d#[bg=blue]ef" },
		{ "a##b", 3, 2, "a##", "##b" },
		{ "a#b", 3, 2, "a#", "#b" },
		{ "####", 2, 1, "##", "##" },
		{ "##[x", 3, 2, "##[", "[x" },
		{ "###[bold]x", 2, 1, "##", "#[bold]x" },
		{ "\xe6\x97\xa5\xe6\x9c\xac", 4, 3, "\xe6\x97\xa5", "\xe6\x9c\xac" },
		{ "a\x01"
		  "b",
		    2, 1, "a", "b" },
		{ "#[fg=red", 0, 3, "", "#[fg=red" },
		// A lone "#" before a dropped byte and a directive must not join it.
		{ "#\x01#[d]x", 2, 1, "##", "#[d]x" },
		{ "abc", 3, 5, "abc", "abc" },
	};
	for (const width_case &c : cases) {
		EXPECT_EQ(format_display_width(c.text), c.width) << c.text;
		EXPECT_EQ(format_keep_left(c.text, c.limit), c.left) << c.text;
		EXPECT_EQ(format_keep_right(c.text, c.limit), c.right) << c.text;
	}
}

// From only a client, the session, winlink, window and active pane are all derived.
TEST_F(format_fixture, defaults_derive_missing_objects)
{
	format_context *ft = format_context_create(c1, nullptr, 0, 0).release();
	// Creating the context takes a reference on c1, raising it from 1 to 2, and destroying it
	// gives that reference back.
	EXPECT_EQ(c1->references, 2);
	format_defaults(ft, c1, nullptr, nullptr, nullptr);
	EXPECT_EQ(ft->type, FORMAT_TYPE_NONE);
	EXPECT_EQ(ft->s, s1);
	EXPECT_EQ(ft->wl, wl1);
	EXPECT_EQ(ft->w, w1);
	EXPECT_EQ(ft->wp, p1);
	format_context_destroy(ft);
	EXPECT_EQ(c1->references, 1);

	// Given only a pane, the window is found from it but no session is, and the type is PANE.
	ft = format_context_for(nullptr, nullptr, nullptr, nullptr, p3).release();
	EXPECT_EQ(ft->type, FORMAT_TYPE_PANE);
	EXPECT_EQ(ft->w, w2);
	EXPECT_EQ(ft->s, nullptr);
	// Only pane_format is 1, matching the PANE type.
	EXPECT_EQ(format_expand_text(ft, "#{pane_format}#{window_format}#{session_format}"), "100");
	format_context_destroy(ft);

	// A session and winlink give a WINDOW context whose pane is the window's active pane, p3.
	ft = format_context_for(nullptr, nullptr, s2, wl2, nullptr).release();
	EXPECT_EQ(ft->type, FORMAT_TYPE_WINDOW);
	EXPECT_EQ(ft->wp, p3);
	format_context_destroy(ft);

	// With only s2 given, its current window is derived, so window_name gives "third".
	EXPECT_EQ(format_expand_for(
	              "#{session_name}:#{window_name}", nullptr, nullptr, s2, nullptr, nullptr),
	    "other:third");
}

// Counts calls to both lazy callbacks.
int lazy_calls;

TEST_F(format_fixture, lazy_variables_run_once)
{
	lazy_calls = 0;
	format_context *ft = format_context_create(nullptr, nullptr, 0, 0).release();
	// Used twice but computed once: the value is kept after the first call.
	format_set_lazy(ft, "slow", [](format_context *, std::string *out) {
		lazy_calls++;
		*out = "computed";
		return true;
	});
	// Returning false marks the variable as absent: it expands to nothing and is false in a
	// conditional. The total of 2 calls shows that this result is also kept after one call.
	format_set_lazy(ft, "absent", [](format_context *, std::string *) {
		lazy_calls++;
		return false;
	});
	EXPECT_EQ(format_expand_text(ft, "#{slow}#{slow}[#{absent}]#{?absent,y,n}"),
	    "computedcomputed[]n");
	EXPECT_EQ(lazy_calls, 2);
	// Setting plain text on a name replaces its lazy callback.
	format_set_text(ft, "slow", "%d", 5);
	EXPECT_EQ(format_expand_text(ft, "#{slow}"), "5");
	format_context_destroy(ft);
}

// Every name the visitor sees, in order, plus the value reported for session_name.
struct visit_result {
	std::vector<std::string> names;
	std::string session;
};

TEST_F(format_fixture, visit_reports_caller_then_table_variables)
{
	format_context *ft = format_context_create(nullptr, nullptr, 0, 0).release();
	format_defaults(ft, nullptr, s1, nullptr, nullptr);
	format_set_text(ft, "zz_mine", "%s", "x");
	visit_result r;
	// The callback gets each name and value with r passed back as arg.
	format_visit(
	    ft,
	    [](const char *name, const char *value, void *arg) {
		    auto *res = static_cast<visit_result *>(arg);
		    res->names.push_back(name);
		    if (strcmp(name, "session_name") == 0)
			    res->session = value;
	    },
	    &r);
	ASSERT_FALSE(r.names.empty());
	// The caller's own variable comes first, ahead of the names from the table.
	EXPECT_EQ(r.names.front(), "zz_mine");
	EXPECT_EQ(r.session, "abcdef");
	// No client in the context: client variables are absent.
	for (const std::string &n : r.names)
		EXPECT_NE(n, "client_name");
	format_context_destroy(ft);
}

} // namespace
