// Sessions, session groups and winlinks: the global indexes, identifiers,
// reference counting with deferred frees, linking windows at indexes, the
// current and previous windows, renumbering and group synchronisation.
// The model's sessions index owns live sessions; a destroyed session moves
// to its destroyed list and is freed on a later loop pass once no holder is
// left. Single-threaded.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <termios.h>
#include <vector>

#include "base/unique_fd.h"
#include "model/server_model.h"

struct env_table;
struct options;
struct session;
struct session_group;
struct window;

enum : int {
	winlink_alert_bell = 0x1,
	winlink_alert_activity = 0x2,
	winlink_alert_silence = 0x4,
	winlink_alerts = 0x7,
};

enum : int {
	session_flag_pasting = 0x1,
	session_flag_alerted = 0x2,
};

// One window at one index in one session. Owned by the session's windows.
struct winlink {
	int idx = 0;
	session *s = nullptr;
	window *win = nullptr; // holds one reference
	int flags = 0; // winlink_alert_*
};

using winlink_tree = std::map<int, std::unique_ptr<winlink>>;

struct session {
	uint32_t id = 0;
	std::string name;
	std::string cwd;
	timeval created_at = {};
	timeval attached_at = {};
	timeval activity_at = {};
	timeval previous_activity_at = {};
	event_ptr lock_timeout; // fires lock-after-time seconds after the last activity
	winlink *current_winlink = nullptr; // null only while being destroyed
	std::list<winlink *> recent_winlinks; // most recent first, each at most once
	winlink_tree windows;
	int status_position = 1; // -1 none, 0 top, 1 bottom
	uint32_t status_rows = 1;
	options *oo = nullptr; // owned; parent: global_session_options
	int flags = 0;
	uint32_t attached = 0;
	std::unique_ptr<termios> saved_termios;
	env_table *environment = nullptr; // owned
	int references = 1;
	session_group *group = nullptr;
	bool destroyed = false; // out of the sessions index

	session() = default;
	session(const session &) = delete;
	session &operator=(const session &) = delete;
	// Frees the options and environment it was created with, also for a
	// session the model still holds when the process ends.
	~session();
};

struct session_group {
	std::string name;
	std::list<session *> sessions; // in order of joining
};

session *session_create(const char *prefix, const char *name, const char *cwd, env_table *env,
    options *oo, const termios *tio);
void session_destroy(session *s, bool notify, const char *from);
void session_ref(session *s, const char *from);
void session_unref(session *s, const char *from);
// Frees the destroyed sessions whose last reference went; run once per loop
// pass.
void session_free_pending();
bool session_exists(const session *s);
session *session_by_name(std::string_view name);
session *session_by_id_text(std::string_view text);
session *session_by_id(uint32_t id);
session *session_after(session *s);
session *session_before(session *s);
// The name with ":" and "." replaced and escaped; empty when invalid.
std::string session_clean_name(std::string_view name);
void session_touch(session *s, const timeval *tv);
winlink *session_link_window(session *s, window *w, int idx, std::string *cause);
int session_detach(session *s, winlink *wl);
bool session_shows_window(const session *s, const window *w);
bool window_linked_elsewhere(const session *s, const window *w);
int session_make_current(session *s, winlink *wl);
int session_select_next(session *s, bool alert);
int session_select_previous(session *s, bool alert);
int session_select_index(session *s, int idx);
int session_select_last(session *s);
void session_compact_indexes(session *s);
// Reads the status line count and position from the session's options.
void session_update_status_cache(session *s);

session_group *group_of_session(const session *s);
// The sessions of s's group, or s alone.
std::vector<session *> session_group_members(session *s);
session_group *group_by_name(std::string_view name);
session_group *group_obtain(std::string_view name);
void group_join(session_group *sg, session *s);
void group_copy_into(session *s);
void group_copy_from(session *target);
unsigned group_size(const session_group *sg);
unsigned group_attached_total(const session_group *sg);

winlink *winlink_insert(winlink_tree &tree, int idx);
void winlink_set_window(winlink *wl, window *w);
void winlink_remove(winlink_tree &tree, winlink *wl);
winlink *winlink_at(winlink_tree &tree, int idx);
winlink *winlink_showing(winlink_tree &tree, const window *w);
winlink *winlink_showing_id(winlink_tree &tree, uint32_t window_id);
unsigned winlink_total(const winlink_tree &tree);
winlink *winlink_after(winlink_tree &tree, winlink *wl);
winlink *winlink_before(winlink_tree &tree, winlink *wl);
winlink *winlink_step_forward(winlink *wl, session *s, unsigned count);
winlink *winlink_step_back(winlink *wl, session *s, unsigned count);
void recent_push(std::list<winlink *> &stack, winlink *wl);
void recent_remove(std::list<winlink *> &stack, winlink *wl);
void winlink_clear_alerts(winlink *wl);
int winlink_make_room(session *s, winlink *wl, bool before);
// The flag characters of a winlink ("#!~*-MZ" subset); escape doubles "#".
std::string winlink_flag_text(const winlink *wl, bool escape, bool marked);
