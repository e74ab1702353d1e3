// The find state's own operations: clearing, copying and checking a state,
// whether its session is still alive, and its flags and types as text for
// the log.
#include <string>

#include "base/log.h"
#include "commands/cmd_find.h"
#include "model/session.h"
#include "model/window.h"

// Names of the FIND_* flag bits, lowest first.
static const char *const flag_names[] = {
	"PREFER_UNATTACHED",
	"QUIET",
	"WINDOW_INDEX",
	"DEFAULT_MARKED",
	"EXACT_SESSION",
	"EXACT_WINDOW",
	"CANFAIL",
};

// Resets every field to its default, so the old targets and current pointer are dropped, then
// keeps the given flags and sets idx to -1, meaning no window index.
void
find_state_clear(find_state *fs, int flags)
{
	*fs = find_state{};
	fs->flags = flags;
	fs->idx = -1;
}

bool
find_state_is_empty(const find_state *fs)
{
	// Only the four target pointers count; flags and idx are not looked at.
	return fs->s == nullptr && fs->wl == nullptr && fs->w == nullptr && fs->wp == nullptr;
}

bool
find_session_alive(const session *s)
{
	// The pointer is compared against the model's session list before it is read, so a pointer to
	// a session that has left the list gives false without being dereferenced; a listed session
	// still counts as dead once marked destroyed.
	if (s == nullptr)
		return false;
	for (auto &[name, candidate] : model().sessions) {
		if (candidate.get() == s)
			return !s->destroyed;
	}
	return false;
}

bool
find_state_is_valid(const find_state *fs)
{
	// Valid needs all four pointers set, a live session, the winlink still among that session's
	// windows, the winlink still pointing at w, and wp still inside w.
	if (fs->s == nullptr || fs->wl == nullptr || fs->w == nullptr || fs->wp == nullptr)
		return false;
	if (!find_session_alive(fs->s))
		return false;
	bool linked = false;
	for (auto &[idx, wl] : fs->s->windows) {
		if (wl.get() == fs->wl) {
			linked = true;
			break;
		}
	}
	if (!linked || fs->wl->win != fs->w)
		return false;
	return window_contains_pane(fs->w, fs->wp);
}

void
find_state_copy(find_state *dst, const find_state *src)
{
	// Only the targets and index are copied; dst keeps its own flags and current pointer.
	dst->s = src->s;
	dst->wl = src->wl;
	dst->w = src->w;
	dst->wp = src->wp;
	dst->idx = src->idx;
}

void
find_state_log(const find_state *fs, const char *prefix)
{
	if (fs->s != nullptr)
		log_line("%s: s=$%u %s", prefix, fs->s->id, fs->s->name.c_str());
	else
		log_line("%s: s=none", prefix);
	if (fs->wl != nullptr) {
		// The second number is 1 when the winlink is the session's current one, else 0.
		log_line("%s: wl=%u %d w=@%u %s", prefix, fs->wl->idx,
		    fs->s != nullptr && fs->wl == fs->s->current_winlink, fs->wl->win->id,
		    fs->wl->win->name.c_str());
	} else
		log_line("%s: wl=none", prefix);
	if (fs->wp != nullptr)
		log_line("%s: wp=%%%u", prefix, fs->wp->id);
	else
		log_line("%s: wp=none", prefix);
	if (fs->idx != -1)
		log_line("%s: idx=%d", prefix, fs->idx);
	else
		log_line("%s: idx=none", prefix);
}

std::string
find_flags_text(int flags)
{
	std::string out;
	for (size_t i = 0; i < std::size(flag_names); i++) {
		// Bit i is named by flag_names[i], so flags 0x3 gives "PREFER_UNATTACHED,QUIET"; bits
		// beyond the table are ignored and no named bit gives "NONE".
		if (!(flags & (1 << i)))
			continue;
		if (!out.empty())
			out += ",";
		out += flag_names[i];
	}
	return out.empty() ? "NONE" : out;
}

const char *
find_type_text(find_type type)
{
	switch (type) {
	case FIND_PANE:
		return "pane";
	case FIND_WINDOW:
		return "window";
	case FIND_SESSION:
		return "session";
	}
	// Reached only for a value outside the three enumerators.
	return "unknown";
}
