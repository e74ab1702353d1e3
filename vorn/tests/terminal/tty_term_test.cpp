// Terminal descriptions: the capability table, real terminfo entries read
// through the terminal library, overrides, features and line drawing.
#include "emulation/utf8_glyph.h"
#include "model/options.h"
#include "terminal/tty_acs.h"
#include "terminal/tty_features.h"
#include "terminal/tty_term.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct term_fixture : testing::Test {
	void
	SetUp() override
	{
		// Creates the global option tables before each test, since set_array looks options up in
		// global_server_options and the override and feature tests show that building a
		// description reads what is set there.
		options_create_globals();
	}
	void
	TearDown() override
	{
		// Releases every description this fixture built before the options go away. Descriptions
		// built straight through tty_description_build, outside build, are not tracked here.
		for (tty_description *t : made)
			tty_description_release(t);
		options_free_globals();
	}

	// Reads the real terminfo entry and builds a term from it.
	tty_description *
	build_real(const char *name, int *features)
	{
		// If the read fails, caps stays empty and build is still called. The build then fails for
		// want of clear and cup, so the caller sees nullptr.
		std::vector<std::string> caps;
		std::string cause;
		EXPECT_TRUE(tty_description_read(name, -1, &caps, &cause)) << cause;
		return build(name, caps, features);
	}
	// Builds with a null first argument. Only a successful result is kept in made for TearDown, so
	// callers must still check for nullptr themselves.
	tty_description *
	build(const char *name, const std::vector<std::string> &caps, int *features)
	{
		std::string cause;
		tty_description *t = tty_description_build(nullptr, name, caps, features, &cause);
		EXPECT_NE(t, nullptr) << cause;
		if (t != nullptr)
			made.push_back(t);
		return t;
	}
	// Replaces the whole array option with the parsed text. An ASSERT inside this void helper only
	// ends the helper, not the calling test.
	void
	set_array(const char *option, const char *text)
	{
		options_entry *o = options_lookup(global_server_options, option);
		ASSERT_NE(o, nullptr);
		std::string cause;
		ASSERT_TRUE(options_list_assign_text(o, text, &cause)) << cause;
	}
	// Every description built through build, owned by the fixture until TearDown.
	std::vector<tty_description *> made;
};

// Checks that the capability table has one row per enum code, ordered by strcasecmp, and pins a
// few codes and types.
TEST(tty_term_table, sorted_case_insensitively_with_types)
{
	// One row for every code of the enum: the last one is filled in too.
	ASSERT_NE(tty_capability_table[TTYC_COUNT - 1].name, nullptr);
	// Compares each row with the one before it. STRNE is case-sensitive, so only exact duplicate
	// names fail here, while the LE check enforces the case-insensitive order.
	for (unsigned i = 1; i < TTYC_COUNT; i++) {
		EXPECT_LE(
		    strcasecmp(tty_capability_table[i - 1].name, tty_capability_table[i].name), 0)
		    << tty_capability_table[i].name;
		EXPECT_STRNE(tty_capability_table[i - 1].name, tty_capability_table[i].name);
	}
	EXPECT_STREQ(tty_capability_table[TTYC_kf13].name, "kf13");
	// Fixed enum positions: a row added to the table shifts these, so they must change with it.
	EXPECT_EQ(TTYC_kf13, 84);
	EXPECT_EQ(TTYC_kf9, 142);
	EXPECT_EQ(TTYC_Ms, 192);
	EXPECT_EQ(tty_capability_table[TTYC_U8].type, TTYCODE_NUMBER);
	EXPECT_EQ(tty_capability_table[TTYC_Tc].type, TTYCODE_FLAG);
	EXPECT_EQ(tty_capability_table[TTYC_Sync].type, TTYCODE_STRING);
}

TEST_F(term_fixture, unknown_terminal_fails_with_its_name)
{
	std::vector<std::string> caps;
	std::string cause;
	// Passing -1 as the descriptor still looks the name up in the system database.
	EXPECT_FALSE(tty_description_read("no-such-terminal-here", -1, &caps, &cause));
	EXPECT_EQ(cause, "missing or unsuitable terminal: no-such-terminal-here");
}

// Real entries from the system's terminfo database.
TEST_F(term_fixture, real_entries)
{
	struct row {
		const char *name;
		int colors; // 0: absent
		const char *clear; // delays removed
		const char *cup;
		bool vt100;
		bool noam;
		const char *setaf_2; // expansion of setaf with 2, "" if absent
	};
	// vt100 has no colors entry, so the number reads as 0 and setaf expands to an empty string.
	const row rows[] = {
		{ "xterm-256color", 256, "\033[H\033[2J", "\033[%i%p1%d;%p2%dH", true, false,
		    "\033[32m" },
		{ "screen", 8, "\033[H\033[J", "\033[%i%p1%d;%p2%dH", true, false, "\033[32m" },
		{ "vt100", 0, "\033[H\033[J", "\033[%i%p1%d;%p2%dH", true, false, "" },
		{ "linux", 8, "\033[H\033[J", "\033[%i%p1%d;%p2%dH", true, false, "\033[32m" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		int features = 0;
		tty_description *t = build_real(r.name, &features);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(tty_cap_number(t, TTYC_colors), r.colors);
		EXPECT_STREQ(tty_cap_string(t, TTYC_clear), r.clear);
		EXPECT_STREQ(tty_cap_string(t, TTYC_cup), r.cup);
		EXPECT_EQ((t->flags & DESC_VT100) != 0, r.vt100);
		EXPECT_EQ((t->flags & NOAM) != 0, r.noam);
		EXPECT_EQ(tty_cap_format1(t, TTYC_setaf, 2), r.setaf_2);
		// cup's %i adds one to both parameters, so row 4, column 9 becomes "\033[5;10H".
		EXPECT_EQ(tty_cap_format2(t, TTYC_cup, 4, 9), "\033[5;10H");
		// VT100-like terminals get these three.
		EXPECT_EQ(features & 0x8002, 0x8002);
		EXPECT_TRUE(tty_cap_present(t, TTYC_Enbp));
		EXPECT_EQ(tty_cap_string(t, TTYC_tsl), std::string("\033]0;"));
		// Each built description is registered in the global list exactly once.
		EXPECT_EQ(
		    std::count_if(tty_description_list().begin(), tty_description_list().end(),
		        [t](const auto &x) { return x.get() == t; }),
		    1);
	}
	// xterm* also gets the default terminal-features items.
	EXPECT_EQ(
	    tty_features_names(made[0]->features), "bpaste,ccolour,clipboard,cstyle,focus,title");
	// made follows the order of rows, so made[0] is xterm-256color and made[1] is screen. Ms with
	// "" and "aGk=" fills both string parameters in turn.
	EXPECT_EQ(tty_cap_format_ss(made[0], TTYC_Ms, "", "aGk="), "\033]52;;aGk=\a");
	EXPECT_EQ(tty_cap_format1(made[0], TTYC_Ss, 5), "\033[5 q");
	EXPECT_STREQ(reinterpret_cast<const char *>(made[0]->acs['q']), "q");
	EXPECT_EQ(tty_features_names(made[1]->features), "bpaste,focus,title");
}

// Either missing capability fails the build with its own message. The failed builds leave nothing
// in tty_description_list.
TEST_F(term_fixture, missing_clear_or_cup_fails)
{
	int features = 0;
	std::string cause;
	EXPECT_EQ(
	    tty_description_build(nullptr, "t", { "cup=\033[%i%p1%d;%p2%dH" }, &features, &cause),
	    nullptr);
	EXPECT_EQ(cause, "terminal does not support clear");
	EXPECT_EQ(
	    tty_description_build(nullptr, "t", { "clear=\033[H" }, &features, &cause), nullptr);
	EXPECT_EQ(cause, "terminal does not support cup");
	EXPECT_TRUE(tty_description_list().empty());
}

// Override text against a base term: the capability's state afterwards.
TEST_F(term_fixture, override_table)
{
	struct row {
		const char *text;
		tty_code_code code;
		// NONE here means the capability should be absent after the override.
		tty_code_type type; // NONE: absent
		const char *string;
		int number;
	};
	// Rows cover removal with @, a bare name, escapes, doubled colons (an entry separator, so "::"
	// yields one ':'), and numbers that fail to parse or overflow, which leave the base value 8. A
	// flag set with =0 stays on, an unknown name skips only that entry, and a later entry for the
	// same name wins.
	const row rows[] = {
		{ "smcup@", TTYC_smcup, TTYCODE_NONE, "", 0 },
		{ "smcup=", TTYC_smcup, TTYCODE_STRING, "", 0 },
		{ "smcup", TTYC_smcup, TTYCODE_STRING, "", 0 },
		{ "Ss=\\E[%p1%d q", TTYC_Ss, TTYCODE_STRING, "\033[%p1%d q", 0 },
		{ "Setulc=\\E[58::2m", TTYC_Setulc, TTYCODE_STRING, "\033[58:2m", 0 },
		{ "colors=16", TTYC_colors, TTYCODE_NUMBER, "", 16 },
		{ "colors=-3", TTYC_colors, TTYCODE_NUMBER, "", 8 },
		{ "colors=2147483648", TTYC_colors, TTYCODE_NUMBER, "", 8 },
		{ "colors=x", TTYC_colors, TTYCODE_NUMBER, "", 8 },
		{ "Tc", TTYC_Tc, TTYCODE_FLAG, "", 0 },
		{ "Tc=0", TTYC_Tc, TTYCODE_FLAG, "", 0 },
		{ "nosuch=1:el=\\E[K", TTYC_el, TTYCODE_STRING, "\033[K", 0 },
		{ "el=\\E[K:el@", TTYC_el, TTYCODE_NONE, "", 0 },
	};
	// Each row gets a fresh base description, so no override leaks into the next row.
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		int features = 0;
		tty_description *t = build("t",
		    { "clear=\033[H\033[J", "cup=x", "smcup=\033[?1049h", "colors=8" }, &features);
		ASSERT_NE(t, nullptr);
		tty_description_override(t, r.text, true);
		EXPECT_EQ(t->codes[r.code].type, r.type);
		if (r.type == TTYCODE_STRING) {
			EXPECT_EQ(t->codes[r.code].string, r.string);
		} else if (r.type == TTYCODE_NUMBER) {
			EXPECT_EQ(t->codes[r.code].number, r.number);
		} else if (r.type == TTYCODE_FLAG) {
			EXPECT_TRUE(t->codes[r.code].flag);
		}
	}
}

TEST_F(term_fixture, overrides_option_and_rgb_from_tc)
{
	// Entries are split on commas and the pattern comes before the colons. Only xterm* matches
	// here, so colors stays 256 rather than 99. Tc brings RGBCOLOURS and a working setrgbf.
	set_array("terminal-overrides", "xterm*:Tc:smcup@,screen*:colors=99");
	int features = 0;
	tty_description *t = build_real("xterm-256color", &features);
	ASSERT_NE(t, nullptr);
	EXPECT_FALSE(tty_cap_present(t, TTYC_smcup));
	EXPECT_NE(t->flags & RGBCOLOURS, 0);
	EXPECT_NE(t->flags & DESC_256, 0);
	EXPECT_EQ(tty_cap_format3(t, TTYC_setrgbf, 1, 2, 3), "\033[38;2;1;2;3m");
	EXPECT_EQ(tty_cap_number(t, TTYC_colors), 256);
}

TEST_F(term_fixture, feature_list_stops_at_unknown_name)
{
	// Feature parsing stops at the unknown name, so RGB after it is never applied and only 256
	// counts.
	set_array("terminal-features", "*:256:nosuchfeature:RGB");
	int features = 0;
	tty_description *t = build("dumb-ish", { "clear=x", "cup=y" }, &features);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(tty_features_names(features), "256");
	EXPECT_EQ(t->flags & (DESC_256 | RGBCOLOURS), DESC_256);
	// With 256 on, colour 9 takes the bright form 90 + (9 - 8) = 91, and 200 takes the 48;5 form,
	// even though the base entry has no setaf or setab.
	EXPECT_EQ(tty_cap_format1(t, TTYC_setaf, 9), "\033[91m");
	EXPECT_EQ(tty_cap_format1(t, TTYC_setab, 200), "\033[48;5;200m");
}

TEST(tty_features, add_names_presets_and_replies)
{
	struct row {
		const char *how;
		const char *text;
		const char *names;
	};
	// Names print sorted case-insensitively, which puts RGB between overline and strikethrough. A
	// name list stops at its first unknown name, and an unknown preset adds nothing. Secondary DA
	// text must be numeric and match a known set. A version string must match its pattern exactly,
	// so "XTerm 390" gives nothing.
	const row rows[] = {
		{ "add", "title,MOUSE", "mouse,title" },
		{ "add", "title,bogus,mouse", "title" },
		{ "preset", "rxvt-unicode", "256,bpaste,ccolour,cstyle,mouse,title" },
		{ "preset", "nosuch", "" },
		{ "da", "41;330;0", "margins,rectfill" },
		{ "da", "84;0;0",
		    "256,bpaste,ccolour,clipboard,cstyle,focus,mouse,overline,RGB,"
		    "strikethrough,sync,title,usstyle" },
		{ "da", "x;1", "" },
		{ "da", "1;2", "" },
		{ "version", "XTerm(390)",
		    "256,bpaste,ccolour,clipboard,cstyle,extkeys,focus,mouse,"
		    "RGB,strikethrough,title" },
		{ "version", "iTerm2 3.4",
		    "256,bpaste,clipboard,cstyle,extkeys,margins,mouse,osc7,RGB,"
		    "strikethrough,sync,title,usstyle" },
		{ "version", "XTerm 390", "" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		int features = 0;
		std::string how = r.how;
		if (how == "add")
			tty_features_add(&features, r.text, ",");
		else if (how == "preset")
			tty_feature_presets(&features, r.text, 0);
		else if (how == "da")
			tty_features_from_secondary_da(&features, r.text);
		else
			tty_features_from_version(&features, r.text);
		EXPECT_EQ(tty_features_names(features), r.names);
	}
}

TEST_F(term_fixture, applying_features_adds_capabilities_and_flags_once)
{
	int features = 0;
	tty_description *t = build("t", { "clear=x", "cup=y" }, &features);
	ASSERT_NE(t, nullptr);
	int want = 0;
	tty_features_add(&want, "margins,usstyle,sync", ",");
	// The first apply reports a change and the second reports none, since the features are already
	// there.
	EXPECT_TRUE(tty_features_apply(t, want));
	EXPECT_FALSE(tty_features_apply(t, want));
	EXPECT_NE(t->flags & DECSLRM, 0);
	// Margins take 1-based positions: 2 and 9 become 3 and 10.
	EXPECT_EQ(tty_cap_format2(t, TTYC_Cmg, 2, 9), "\033[3;10s");
	EXPECT_EQ(tty_cap_format1(t, TTYC_Smulx, 3), "\033[4:3m");
	// 0x102030 splits into its bytes 0x10, 0x20 and 0x30, printed as 16:32:48.
	EXPECT_EQ(tty_cap_format1(t, TTYC_Setulc, 0x102030), "\033[58:2:16:32:48m");
	EXPECT_EQ(tty_cap_format1(t, TTYC_Sync, 1), "\033[?2026h");
	EXPECT_EQ(tty_cap_format1(t, TTYC_Sync, 2), "\033[?2026l");
}

// Overrides come from the user: a string that would make the terminal
// library read a number as a text pointer expands to nothing.
TEST_F(term_fixture, expansion_refuses_numbers_read_as_text)
{
	int features = 0;
	tty_description *t = build("t", { "clear=x", "cup=y" }, &features);
	ASSERT_NE(t, nullptr);
	// Each of these strings applies a %s or %l to a numeric parameter, or mixes types, so each
	// expansion must come out empty rather than read a number as text.
	tty_description_override(
	    t, "cup=%p1%s:Ms=%p1%s%p3%l:Cs=%p1%s:hpa=%p1%d%s:vpa=%p2%s%p1%d", true);
	EXPECT_EQ(tty_cap_format2(t, TTYC_cup, 5, 6), "");
	EXPECT_EQ(tty_cap_format_ss(t, TTYC_Ms, "a", "b"), "");
	EXPECT_EQ(tty_cap_format1(t, TTYC_hpa, 3), "");
	EXPECT_EQ(tty_cap_format1(t, TTYC_vpa, 3), "");
	tty_description_override(t, "Ms=\\E]52;%p1%4sp%%;sM:cup=%p2%:-8.3s", true);
	EXPECT_EQ(tty_cap_format1(t, TTYC_Ms, 7), "");
	EXPECT_EQ(tty_cap_format2(t, TTYC_cup, 1, 2), "");
	tty_description_override(t, "Ms=\\E]1;%p1%1%%.1#s;%p2%d", true);
	EXPECT_EQ(tty_cap_format1(t, TTYC_Ms, 7), "");
	tty_description_override(t, "Ms=\\E];5%3p1%q?%pP%sM", true);
	EXPECT_EQ(tty_cap_format1(t, TTYC_Ms, 7), "");
	tty_description_override(t, "Ms=\\E,+%s%s;%i2%sMs=\\E]52;p1%s\\a;%p2", true);
	EXPECT_EQ(tty_cap_format_ss(t, TTYC_Ms, "a", "b"), "");
	// %% becomes one '%' and the parameters may come out of order: "a","b" gives "100%;b;a".
	tty_description_override(t, "Ms=100%%;%p2%s;%p1%s", true);
	EXPECT_EQ(tty_cap_format_ss(t, TTYC_Ms, "a", "b"), "100%;b;a");
	// With only one string given, the %p2%s in Ms has no string to read, so nothing is produced.
	EXPECT_EQ(tty_cap_format_s(t, TTYC_Ms, "a"), "");
	EXPECT_EQ(tty_cap_format_s(t, TTYC_Cs, "rgb:1/2/3"), "rgb:1/2/3");
}

TEST_F(term_fixture, describe_lines)
{
	int features = 0;
	tty_description *t =
	    build("t", { "clear=\033[H\t\n", "cup=y", "colors=8", "am=1", "bce=0" }, &features);
	ASSERT_NE(t, nullptr);
	// Lines are the code index padded to four columns, the name, then the type and value. Control
	// characters print as escapes, and a capability that is absent shows as [missing].
	EXPECT_EQ(tty_cap_describe(t, TTYC_acsc), "   0: acsc: [missing]");
	EXPECT_EQ(tty_cap_describe(t, TTYC_clear), "   9: clear: (string) \\033[H\\t\\n");
	EXPECT_EQ(tty_cap_describe(t, TTYC_colors), "  13: colors: (number) 8");
	EXPECT_EQ(tty_cap_describe(t, TTYC_am), "   1: am: (flag) true");
	EXPECT_EQ(tty_cap_describe(t, TTYC_bce), "   3: bce: (flag) false");
	// am=1 leaves NOAM clear.
	EXPECT_EQ(t->flags & NOAM, 0);
}

TEST_F(term_fixture, line_drawing)
{
	int features = 0;
	tty_description *plain = build("plain", { "clear=x", "cup=y" }, &features);
	tty_description *real = build_real("xterm-256color", &features);
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(real, nullptr);
	// Without acsc the nearest ASCII stands in.
	EXPECT_STREQ(tty_acs_char(plain, true, 'q'), "-");
	EXPECT_STREQ(tty_acs_char(plain, true, 'x'), "|");
	EXPECT_EQ(tty_acs_char(plain, true, 'b'), nullptr);
	EXPECT_STREQ(tty_acs_char(real, false, 'q'), "─");
	EXPECT_STREQ(tty_acs_char(real, false, '~'), "·");
	EXPECT_EQ(tty_acs_char(real, false, 'A'), nullptr);
	EXPECT_TRUE(tty_acs_needed(real, false));
	EXPECT_FALSE(tty_acs_needed(real, true));
	EXPECT_FALSE(tty_acs_needed(nullptr, false));
	// Overriding U8 to 0 flips tty_acs_needed with true as its second argument, which was false
	// before.
	tty_description_override(real, "U8=0", true);
	EXPECT_TRUE(tty_acs_needed(real, true));

	struct row {
		const char *utf8;
		int key;
	};
	// Heavy, light and double glyphs map back to one key each; characters outside the table,
	// including the rounded corner, give -1.
	const row rows[] = { { "┏", 'l' }, { "┬", 'w' }, { "═", 'q' }, { "╬", 'n' }, { "·", '~' },
		{ "é", -1 }, { "╭", -1 }, { "a", -1 } };
	for (const row &r : rows) {
		SCOPED_TRACE(r.utf8);
		EXPECT_EQ(
		    tty_acs_key(reinterpret_cast<const unsigned char *>(r.utf8), strlen(r.utf8)),
		    r.key);
	}

	utf8_glyph gl;
	tty_border_set_rounded(TTY_BORDER_TOP_LEFT, &gl);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(gl.data), gl.size), "╭");
	EXPECT_EQ(gl.width, 1);
	// The rounded set uses ╋ for its cross, and the double set has an empty, zero-width glyph for
	// INSIDE.
	tty_border_set_rounded(TTY_BORDER_CROSS, &gl);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(gl.data), gl.size), "╋");
	tty_border_set_double(TTY_BORDER_INSIDE, &gl);
	EXPECT_EQ(gl.size, 0);
	EXPECT_EQ(gl.width, 0);
	tty_border_set_heavy(TTY_BORDER_VERTICAL, &gl);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(gl.data), gl.size), "┃");
}

} // namespace
