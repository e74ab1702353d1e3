// Terminal features: the feature table, named sets, presets by terminal
// program and the features the terminal's query answers select.
#include "terminal/tty_features.h"

#include "base/log.h"
#include "terminal/tty_term.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

// Both the 256 and RGB capability lists use these two strings, so applying either feature
// overrides the same two capabilities with the same text.
#define TTY_SETAB_256 "setab=\\E[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m"
#define TTY_SETAF_256 "setaf=\\E[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m"

// Each list ends in nullptr, which is where the loop in tty_features_apply stops; the entries go
// to tty_description_override exactly as written.
static const char *const tty_feature_256_caps[] = { "AX", TTY_SETAB_256, TTY_SETAF_256, nullptr };
static const char *const tty_feature_bpaste_caps[] = { "Enbp=\\E[?2004h", "Dsbp=\\E[?2004l",
	nullptr };
static const char *const tty_feature_ccolour_caps[] = { "Cs=\\E]12;%p1%s\\a", "Cr=\\E]112\\a",
	nullptr };
static const char *const tty_feature_clipboard_caps[] = { "Ms=\\E]52;%p1%s;%p2%s\\a", nullptr };
static const char *const tty_feature_cstyle_caps[] = { "Ss=\\E[%p1%d q", "Se=\\E[2 q", nullptr };
static const char *const tty_feature_extkeys_caps[] = { "Eneks=\\E[>4;1m", "Dseks=\\E[>4m",
	nullptr };
// The progressive keyboard protocol has no capabilities: its flags are
// pushed on attach and popped on leaving (tty.cpp).
static const char *const tty_feature_kitty_keys_caps[] = { nullptr };
static const char *const tty_feature_focus_caps[] = { "Enfcs=\\E[?1004h", "Dsfcs=\\E[?1004l",
	nullptr };
static const char *const tty_feature_margins_caps[] = { "Enmg=\\E[?69h", "Dsmg=\\E[?69l",
	"Clmg=\\E[s", "Cmg=\\E[%i%p1%d;%p2%ds", nullptr };
static const char *const tty_feature_mouse_caps[] = { "kmous=\\E[M", nullptr };
static const char *const tty_feature_osc7_caps[] = { "Swd=\\E]7;", "fsl=\\a", nullptr };
static const char *const tty_feature_overline_caps[] = { "Smol=\\E[53m", nullptr };
static const char *const tty_feature_rectfill_caps[] = { "Rect", nullptr };
static const char *const tty_feature_rgb_caps[] = { "AX", "setrgbf=\\E[38;2;%p1%d;%p2%d;%p3%dm",
	"setrgbb=\\E[48;2;%p1%d;%p2%d;%p3%dm", TTY_SETAB_256, TTY_SETAF_256, nullptr };
static const char *const tty_feature_strikethrough_caps[] = { "smxx=\\E[9m", nullptr };
static const char *const tty_feature_sync_caps[] = { "Sync=\\E[?2026%?%p1%{1}%-%tl%eh%;", nullptr };
static const char *const tty_feature_title_caps[] = { "tsl=\\E]0;", "fsl=\\a", nullptr };
static const char *const tty_feature_usstyle_caps[] = { "Smulx=\\E[4::%p1%dm",
	"Setulc=\\E[58::2::%p1%{65536}%/%d::%p1%{256}%/%{255}%&%d::%p1%{255}%&%d%;m", "ol=\\E[59m",
	nullptr };

// Bit i of a feature set is row i.
const tty_feature tty_feature_table[] = {
	{ "256", tty_feature_256_caps, DESC_256 },
	{ "bpaste", tty_feature_bpaste_caps, 0 },
	{ "ccolour", tty_feature_ccolour_caps, 0 },
	{ "clipboard", tty_feature_clipboard_caps, 0 },
	{ "cstyle", tty_feature_cstyle_caps, 0 },
	{ "extkeys", tty_feature_extkeys_caps, 0 },
	{ "focus", tty_feature_focus_caps, 0 },
	{ "margins", tty_feature_margins_caps, DECSLRM },
	{ "mouse", tty_feature_mouse_caps, 0 },
	{ "osc7", tty_feature_osc7_caps, 0 },
	{ "overline", tty_feature_overline_caps, 0 },
	{ "rectfill", tty_feature_rectfill_caps, DECFRA },
	{ "RGB", tty_feature_rgb_caps, DESC_256 | RGBCOLOURS },
	{ "strikethrough", tty_feature_strikethrough_caps, 0 },
	{ "sync", tty_feature_sync_caps, 0 },
	{ "title", tty_feature_title_caps, 0 },
	{ "usstyle", tty_feature_usstyle_caps, 0 },
	{ "kitty-keys", tty_feature_kitty_keys_caps, DESC_KITTY_KEYS },
};
// Features are bits of an int built with 1 << i, so the table can grow only as far as the bits of
// an int; row order fixes each feature's bit.
const unsigned tty_feature_count = std::size(tty_feature_table);

// One default feature list per terminal program name, looked up by tty_feature_presets.
struct tty_feature_preset {
	const char *name;
	unsigned version; // lowest version the row applies to, 0 for any
	// Comma-separated names in the form tty_features_add parses.
	const char *features;
};

// Every row whose name and version match is added, not just the first one, so one name can have
// several rows.
static const tty_feature_preset tty_feature_presets_table[] = {
	{ "mintty", 0,
	    "256,RGB,bpaste,clipboard,mouse,strikethrough,title,ccolour,cstyle,extkeys,margins,"
	    "overline,usstyle" },
	{ "vorn", 0,
	    "256,RGB,bpaste,clipboard,mouse,strikethrough,title,ccolour,cstyle,focus,overline,"
	    "usstyle,sync" },
	{ "rxvt-unicode", 0, "256,bpaste,ccolour,cstyle,mouse,title" },
	{ "iTerm2", 0,
	    "256,RGB,bpaste,clipboard,mouse,strikethrough,title,cstyle,extkeys,margins,usstyle,sync,"
	    "osc7" },
	{ "XTerm", 0,
	    "256,RGB,bpaste,clipboard,mouse,strikethrough,title,ccolour,cstyle,extkeys,focus" },
};

// Names are matched to table rows without regard to case. For example, "256,,rgb" sets bits 0 and
// 12, and the empty piece between the commas is skipped. Bits set before an unknown name stay set
// in *features.
bool
tty_features_add(int *features, std::string_view text, const char *separators)
{
	std::string copy(text);
	log_line("adding terminal features %s", copy.c_str());
	size_t pos = 0;
	// The condition is <= so that the last piece, which ends at the end of the text, is read; when
	// that piece is empty it is skipped.
	while (pos <= copy.size()) {
		size_t end = copy.find_first_of(separators, pos);
		if (end == std::string::npos)
			end = copy.size();
		std::string name = copy.substr(pos, end - pos);
		// At the last piece end is the size of the text, so pos moves past it and the loop ends.
		pos = end + 1;
		if (name.empty())
			continue;
		unsigned i;
		for (i = 0; i < tty_feature_count; i++) {
			if (strcasecmp(tty_feature_table[i].name, name.c_str()) == 0)
				break;
		}
		if (i == tty_feature_count) {
			log_line("unknown terminal feature: %s", name.c_str());
			return false;
		}
		// A name given more than once only sets its bit the first time.
		if (~*features & (1 << i)) {
			log_line("adding terminal feature: %s", tty_feature_table[i].name);
			*features |= (1 << i);
		}
	}
	return true;
}

// Builds a comma-joined list of names in table order, not in the order they were added; a set of 0
// gives an empty string.
std::string
tty_features_names(int features)
{
	std::string out;
	for (unsigned i = 0; i < tty_feature_count; i++) {
		if (~features & (1 << i))
			continue;
		if (!out.empty())
			out += ',';
		out += tty_feature_table[i].name;
	}
	return out;
}

// Rows already in term->features are skipped, so their capabilities are not overridden again. For
// example, with term->features 0b01 and features 0b11, only row 1 is applied and the call returns
// true.
bool
tty_features_apply(tty_description *term, int features)
{
	if (features == 0)
		return false;
	log_line("applying terminal features: %s", tty_features_names(features).c_str());
	for (unsigned i = 0; i < tty_feature_count; i++) {
		if ((term->features & (1 << i)) || (~features & (1 << i)))
			continue;
		const tty_feature &tf = tty_feature_table[i];
		log_line("applying terminal feature: %s", tf.name);
		for (const char *const *cap = tf.capabilities; *cap != nullptr; cap++) {
			log_line("adding capability: %s", *cap);
			tty_description_override(term, *cap, true);
		}
		term->flags |= tf.flags;
	}
	// term->features is updated only here, after the loop, so the loop above compares against the
	// set from before the call.
	if ((term->features | features) == term->features)
		return false;
	term->features |= features;
	return true;
}

// A row with version 0 applies to any version; any other row applies only when the caller's
// version is at least the row's. Names are compared exactly, with case, unlike feature names.
void
tty_feature_presets(int *features, std::string_view name, unsigned version)
{
	for (const tty_feature_preset &p : tty_feature_presets_table) {
		if (name != p.name)
			continue;
		if (p.version != 0 && p.version > version)
			continue;
		tty_features_add(features, p.features, ",");
	}
}

// For example, "41;330;0" gives a first number of 41, and "x;1" or ";1" gives 0, which selects
// nothing.
void
tty_features_from_secondary_da(int *features, std::string_view parameters)
{
	if (parameters.empty())
		return;
	// Only the first number decides; a non-numeric one counts as 0.
	size_t end = parameters.find(';');
	// When there is no ';', substr takes the whole text.
	std::string first(parameters.substr(0, end));
	char *stop = nullptr;
	long n = strtol(first.c_str(), &stop, 10);
	// Digits followed by anything else also count as 0.
	if (first.empty() || *stop != '\0')
		n = 0;
	switch (n) {
	case 41: // a VT420
		tty_features_add(features, "margins,rectfill", ",");
		break;
	// The number is compared with the character codes of these letters, so a reply whose first
	// parameter equals one of those codes selects that letter's preset.
	case 'M':
		tty_feature_presets(features, "mintty", 0);
		break;
	case 'T':
		tty_feature_presets(features, "vorn", 0);
		break;
	case 'U':
		tty_feature_presets(features, "rxvt-unicode", 0);
		break;
	}
}

// Only the first prefix that matches counts. The trailing space or '(' in each prefix stops it
// matching a longer name that starts the same way. Version 0 is passed, so only rows with version
// 0 apply.
void
tty_features_from_version(int *features, std::string_view text)
{
	if (text.starts_with("iTerm2 "))
		tty_feature_presets(features, "iTerm2", 0);
	else if (text.starts_with("vorn "))
		tty_feature_presets(features, "vorn", 0);
	else if (text.starts_with("XTerm("))
		tty_feature_presets(features, "XTerm", 0);
	else if (text.starts_with("mintty "))
		tty_feature_presets(features, "mintty", 0);
}
