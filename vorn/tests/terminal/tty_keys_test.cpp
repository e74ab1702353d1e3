#include "terminal/tty_keys.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "emulation/key_string.h"
#include "terminal/tty_features.h"
#include "terminal/tty_term.h"

// A decoder with recording ops: every key as its name (with flags), mouse
// events as "Mouse(b,x,y last lb,lx,ly kind)", and the timer.
namespace {
struct recorder {
	tty_keys k;
	std::vector<std::string> keys;
	bool timer_running = false;
	unsigned timer_ms = 0;
	int features = -1;
	std::string version;
	std::string clipboard = "(none)";
	std::vector<bool> focus;
	std::vector<std::string> modes; // "mode=state"
};
} // namespace

static void
rec_key(void *owner, keycode key, const mouse_report *m)
{
	auto *r = static_cast<recorder *>(owner);
	std::string name = key_name_print(key, true);
	if (key >= 128 && key < 256) { // a byte that is no character alone
		char buf[8];
		snprintf(buf, sizeof buf, "0x%02x", (unsigned)key);
		name = buf;
	}
	if (key == KEYCODE_MOUSE) {
		char buf[128];
		snprintf(buf, sizeof buf, "(%u,%u,%u last %u,%u,%u %c)", m->b, m->x, m->y,
		    m->last_b, m->last_x, m->last_y, (char)m->sgr_kind);
		name += buf;
	}
	r->keys.push_back(name);
}

static void
rec_timer(void *owner, bool start, unsigned ms)
{
	auto *r = static_cast<recorder *>(owner);
	r->timer_running = start;
	r->timer_ms = ms;
}

static void
rec_features(void *owner, int features, const char *version)
{
	auto *r = static_cast<recorder *>(owner);
	r->features = features;
	if (version != nullptr)
		r->version = version;
}

static void
rec_clipboard(void *owner, const std::string &data, bool ok)
{
	static_cast<recorder *>(owner)->clipboard = ok ? data : "(bad)";
}

static void
rec_focus(void *owner, bool in)
{
	static_cast<recorder *>(owner)->focus.push_back(in);
}

static void
rec_mode(void *owner, unsigned mode, unsigned state)
{
	static_cast<recorder *>(owner)->modes.push_back(
	    std::to_string(mode) + "=" + std::to_string(state));
}

static const tty_keys_ops rec_ops = {
	.key = rec_key,
	.timer = rec_timer,
	.features = rec_features,
	.clipboard = rec_clipboard,
	.focus = rec_focus,
	.mode = rec_mode,
};

static void
setup(recorder *r, const std::vector<std::string> &user_keys = {})
{
	// Packed characters need a UTF-8 locale, as the server has.
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		setlocale(LC_CTYPE, "en_US.UTF-8");
	r->k.name = "test";
	r->k.owner = r;
	r->k.ops = &rec_ops;
	tty_key_tree_build(&r->k, nullptr, user_keys);
}

static std::string
joined(const std::vector<std::string> &v)
{
	std::string out;
	for (const auto &s : v)
		out += (out.empty() ? "" : " ") + s;
	return out;
}

// Feeds the bytes; when the decoder waits, lets the timer fire (as the
// escape time passing) and records "|" where it did.
static std::string
decode(recorder *r, const std::string &bytes, bool fire = true)
{
	tty_keys_feed(&r->k, bytes.data(), bytes.size());
	while (fire && r->timer_running) {
		r->keys.push_back("|");
		tty_keys_timer_fired(&r->k);
	}
	return joined(r->keys);
}

namespace {
struct decode_case {
	const char *bytes;
	const char *keys;
};
} // namespace

TEST(tty_keys, decode_table)
{
	static const decode_case cases[] = {
		{ "a", "a" },
		{ "ab\r", "a b Enter" },
		{ "\x01", "C-a" },
		{ "\x7f", "C-?" },
		{ "\xc3\xa9", "\xc3\xa9" },
		{ "\033", "| Escape" },
		{ "\033x", "M-x" },
		{ "\033\xc3\xa9", "M-\xc3\xa9" },
		{ "\033[A", "Up[C]" },
		{ "\033OA", "Up[C]" },
		{ "\033\033[A", "M-Up[C]" },
		{ "\033\033[1;3D", "Escape M-Left[I]" },
		{ "\033[1;5C", "C-Right" },
		{ "\033[1;6A", "C-S-Up" },
		{ "\033[1;3P", "M-F1[I]" },
		{ "\033O5P", "C-F1" },
		{ "\033[15;2~", "S-F5" },
		{ "\033[24;8~", "C-M-S-F12[I]" },
		{ "\033[3;5~", "C-DC" },
		{ "\033[1;9H", "M-Home[I]" },
		{ "\033[11^", "C-F1" },
		{ "\033[2$", "S-IC" },
		{ "\033[5@", "C-S-PPage" },
		{ "\033[a", "S-Up" },
		{ "\033Oc", "C-Right" },
		{ "\033Ou", "KP5[K]" },
		{ "\033OM", "KPEnter[K]" },
		{ "\033O[", "Escape" },
		{ "\033\033OH", "M-Home[I]" },
		{ "\033[200~hi\033[201~", "PasteStart h i PasteEnd" },
		{ "\033[I\033[O", "FocusIn FocusOut" },
		// Extended keys.
		{ "\033[97;5u", "C-a" },
		// Ctrl with i, m and [ stays apart from Tab, Enter and Escape.
		{ "\033[27;5;105~", "C-i" },
		{ "\033[27;6;73~", "C-S-i" },
		{ "\033[27;5;109~", "C-m" },
		{ "\033[27;5;91~", "C-[" },
		{ "\033[97;2u", "S-a" },
		{ "\033[97;3u", "M-a[I]" },
		{ "\033[9;5u", "C-Tab" },
		{ "\033[13;5u", "C-Enter" },
		{ "\033[49;5u", "C-1" },
		{ "\033[233;2u", "S-\xc3\xa9" },
		// The progressive keyboard protocol's reports.
		{ "\033[97u", "a" },
		{ "\033[27u", "Escape" },
		{ "\033[105;5u", "C-i" },
		{ "\033[9u", "Tab" },
		{ "\033[9;2u", "BTab" },
		{ "\033[13;2u", "S-Enter" },
		{ "\033[127;5u", "C-BSpace" },
		{ "\033[120:88;6u", "S-C-x" },
		{ "\033[120:88;4u", "M-X[I]" },
		{ "\033[49:33;6u", "C-S-1" },
		{ "\033[1089::99;5u", "C-c" },
		{ "\033[97;133u", "C-a" },
		{ "\033[97;5:1u", "C-a" },
		{ "\033[97;5:2u", "C-a" },
		{ "\033[97;5:3u", "" },
		{ "\033[97;1;97u", "a" },
		{ "\033[97;1;97:98:99:100u", "a" },
		{ "\033[57414u", "KPEnter[K]" },
		{ "\033[57399;5u", "C-KP0[K]" },
		{ "\033[57441;2u", "" },
		{ "\033[1;129A", "Up" },
		{ "\033[1;5:3A", "" },
		{ "\033[13;2:1~", "S-F3" },
		{ "\033[13~", "F3" },
		{ "\033[0u", "M-[ 0 u" },
		{ "\033[97:1:2:3u", "M-[ 9 7 : 1 : 2 : 3 u" },
		{ "\033[27;5~", "M-[ 2 7 ; 5 ~" },
		// Mouse reports.
		{ "\033[M !\"", "Mouse(0,0,1 last 0,0,0  )" },
		{ "\033[M\x1f!!", "M-[ M C-_ ! !" },
		{ "\033[<0;10;5M", "Mouse(0,9,4 last 0,0,0 M)" },
		{ "\033[<2;1;1m", "Mouse(3,0,0 last 0,0,0 m)" },
		{ "\033[<64;3;3M\033[<64;3;3m", "Mouse(64,2,2 last 0,0,0 M)" },
		{ "\033[<0;0;5M", "M-[ < 0 ; 0 ; 5 M" },
		// Replies.
		{ "\033[?1;2c", "" },
		{ "\033]52;c;aGk=\007x", "x" },
		// Unknown sequences split into keys.
		{ "\033[Z", "M-[ Z" },
		{ "\033[99X", "M-[ 9 9 X" },
	};
	for (const decode_case &c : cases) {
		recorder r;
		setup(&r);
		EXPECT_EQ(decode(&r, c.bytes), c.keys) << "bytes: " << c.bytes + 1;
		EXPECT_TRUE(r.k.buffer.empty()) << c.bytes;
	}
}

TEST(tty_keys, partial_sequences_wait_for_more)
{
	recorder r;
	setup(&r);
	r.k.escape_time = 25;
	// Byte by byte: nothing until the sequence is complete, the timer runs.
	EXPECT_EQ(decode(&r, "\033", false), "");
	EXPECT_TRUE(r.timer_running);
	EXPECT_EQ(r.timer_ms, 25u);
	EXPECT_EQ(decode(&r, "[1;", false), "");
	EXPECT_EQ(decode(&r, "5", false), "");
	EXPECT_EQ(decode(&r, "B", false), "C-Down");
	EXPECT_FALSE(r.timer_running);

	// ESC then x within the escape time is Meta-x; after it, Escape and x.
	r.keys.clear();
	EXPECT_EQ(decode(&r, "\033", false), "");
	EXPECT_EQ(decode(&r, "x", false), "M-x");
	r.keys.clear();
	EXPECT_EQ(decode(&r, "\033"), "| Escape");
	r.keys.clear();
	EXPECT_EQ(decode(&r, "x"), "x");

	// A partial UTF-8 character waits; expired, its bytes are taken alone.
	r.keys.clear();
	EXPECT_EQ(decode(&r, "\xe2\x82", false), "");
	EXPECT_EQ(decode(&r, "\xac", false), "\xe2\x82\xac");
	r.keys.clear();
	EXPECT_EQ(decode(&r, "\xe2\x82"), "| 0xe2 0x82");

	// An expired partial sequence splits: ESC [ 1 ; is M-[ then 1 and ;.
	r.keys.clear();
	EXPECT_EQ(decode(&r, "\033[1;"), "| M-[ 1 ;");

	// A partial SGR mouse report waits too.
	r.keys.clear();
	EXPECT_EQ(decode(&r, "\033[<0;1", false), "");
	EXPECT_EQ(decode(&r, "0;2M", false), "Mouse(0,9,1 last 0,0,0 M)");
}

TEST(tty_keys, escape_time_zero)
{
	recorder r;
	setup(&r);
	r.k.escape_time = 0;
	EXPECT_EQ(decode(&r, "\033", false), "");
	EXPECT_TRUE(r.timer_running);
	EXPECT_EQ(r.timer_ms, 0u);
	tty_keys_timer_fired(&r.k);
	EXPECT_EQ(joined(r.keys), "Escape");
}

TEST(tty_keys, mouse_remembers_last_event)
{
	recorder r;
	setup(&r);
	EXPECT_EQ(decode(&r, "\033[<0;5;6M\033[<32;7;8M"),
	    "Mouse(0,4,5 last 0,0,0 M) Mouse(32,6,7 last 0,4,5 M)");
}

TEST(tty_keys, erase_character_is_backspace)
{
	recorder r;
	setup(&r);
	r.k.erase = 0x7f;
	EXPECT_EQ(decode(&r, "\x7f\033\x7f\033[127;5u"), "BSpace M-BSpace C-BSpace");
}

TEST(tty_keys, replies)
{
	recorder r;
	setup(&r);
	// The DECRQM answer for synchronized output, before the attributes:
	// a terminal that has the mode (set, reset or always set) gets the
	// feature; one without it (0, or 4 always reset) nothing.
	int sync = 0;
	tty_features_add(&sync, "sync", ",");
	const struct {
		const char *reply;
		int features;
	} modes[] = {
		{ "\033[?2026;2$y", sync },
		{ "\033[?2026;1$y", sync },
		{ "\033[?2026;3$y", sync },
		{ "\033[?2026;0$y", -1 },
		{ "\033[?2026;4$y", -1 },
		{ "\033[?2004;1$y", -1 },
	};
	for (const auto &m : modes) {
		r.features = -1;
		EXPECT_EQ(decode(&r, m.reply), "") << m.reply + 1;
		EXPECT_EQ(r.features, m.features) << m.reply + 1;
	}
	// The answer to CSI ? u: the terminal speaks the keyboard protocol.
	int kitty = 0;
	tty_features_add(&kitty, "kitty-keys", ",");
	r.features = -1;
	EXPECT_EQ(decode(&r, "\033[?0u"), "");
	EXPECT_EQ(r.features, kitty);
	r.features = -1;
	EXPECT_EQ(decode(&r, "\033[?5", false), "");
	EXPECT_EQ(decode(&r, "u"), "");
	EXPECT_EQ(r.features, kitty);
	EXPECT_EQ(decode(&r, "\033[>84;0;0c"), "");
	EXPECT_TRUE(r.k.flags & TTY_KEYS_GOT_DA);
	EXPECT_NE(r.features, -1);
	// Once received, another reply is not taken as one.
	EXPECT_EQ(decode(&r, "\033[>1c"), "M-[ > 1 c");

	r.keys.clear();
	EXPECT_EQ(decode(&r, "\033P>|XTerm(370)\033\\"), "");
	EXPECT_EQ(r.version, "XTerm(370)");
	EXPECT_TRUE(r.k.flags & TTY_KEYS_GOT_XDA);

	// The clipboard answer counts only when asked for.
	EXPECT_EQ(decode(&r, "\033]52;c;aGk=\033\\"), "");
	EXPECT_EQ(r.clipboard, "(none)");
	r.k.flags |= TTY_KEYS_CLIPBOARD_ASKED;
	EXPECT_EQ(decode(&r, "\033]52;c;aGVsbG8=\007"), "");
	EXPECT_EQ(r.clipboard, "hello");
	EXPECT_FALSE(r.k.flags & TTY_KEYS_CLIPBOARD_ASKED);
	r.k.flags |= TTY_KEYS_CLIPBOARD_ASKED;
	EXPECT_EQ(decode(&r, "\033]52;c;!!!!\007"), "");
	EXPECT_EQ(r.clipboard, "(bad)");

	// A partial reply waits for its terminator.
	r.keys.clear();
	EXPECT_EQ(decode(&r, "\033]52;c;aG", false), "");
	EXPECT_TRUE(r.timer_running);
}

// Answers to mode queries (DECRPM) are taken among the keys, also split
// over reads; anything else that starts the same way stays keys.
TEST(tty_keys, mode_replies)
{
	recorder r;
	setup(&r);
	EXPECT_EQ(decode(&r, "a\033[?2027;1$yb"), "a b");
	EXPECT_EQ(decode(&r, "\033[?2027;", false), "a b");
	EXPECT_TRUE(r.timer_running);
	EXPECT_EQ(decode(&r, "0$yc"), "a b c");
	EXPECT_EQ(joined(r.modes), "2027=1 2027=0");
	r.keys.clear();
	r.k.flags |= TTY_KEYS_GOT_DA;
	EXPECT_EQ(decode(&r, "\033[?1;2c"), "M-[ ? 1 ; 2 c");
	EXPECT_EQ(r.modes.size(), 2u);
}

TEST(tty_keys, focus_events)
{
	recorder r;
	setup(&r);
	decode(&r, "\033[O\033[I");
	ASSERT_EQ(r.focus.size(), 2u);
	EXPECT_FALSE(r.focus[0]);
	EXPECT_TRUE(r.focus[1]);
}

TEST(tty_keys, user_keys_and_replacement)
{
	recorder r;
	setup(&r, { "\033[99X", "zz" });
	EXPECT_EQ(decode(&r, "\033[99Xz"), "User0 | z");
	r.keys.clear();
	EXPECT_EQ(decode(&r, "zz"), "User1");
	// A later addition replaces the key of the same sequence.
	tty_key_tree_add(&r.k, "\033[A", KEYCODE_F1);
	EXPECT_EQ(tty_key_tree_lookup(&r.k, "\033[A"), KEYCODE_F1);
	EXPECT_EQ(tty_key_tree_lookup(&r.k, "\033["), KEYCODE_UNKNOWN);
}

TEST(tty_keys, terminal_description_keys)
{
	int features = 0;
	std::string cause;
	tty_description *term = tty_description_build(nullptr, "t",
	    { "clear=\033[H\033[J", "cup=\033[%i%p1%d;%p2%dH", "kf1=\033[11~", "kcbt=\033[Z",
	        "kcuu1=\033OA", "kLFT5=\033[1;5D", "kind=\033[1;2B", "kf13=" },
	    &features, &cause);
	ASSERT_NE(term, nullptr) << cause;
	recorder r;
	setup(&r);
	tty_key_tree_build(&r.k, term, {});
	EXPECT_EQ(
	    decode(&r, "\033[11~\033[Z\033OA\033[1;5D\033[1;2B"), "F1 BTab Up[C] C-Left S-Down");
	tty_description_release(term);
}
