// Access list of the server: which users may connect, and which of them
// only read.
#include "model/server_access.h"

#include <pwd.h>
#include <unistd.h>

#include "model/client.h"

// Afterwards only the server's own user is listed, plus root when the server runs as another user,
// and both may write. Every earlier entry is dropped.
void
access_list_reset()
{
	model().access_list.clear();
	if (getuid() != 0)
		model().access_list[0] = false;
	model().access_list[getuid()] = false;
}

bool
access_list_admit(client *c, uid_t peer_uid)
{
	// A peer uid of (uid_t)-1 is refused even if that value were listed.
	if (peer_uid == static_cast<uid_t>(-1))
		return false;
	auto it = model().access_list.find(peer_uid);
	if (it == model().access_list.end())
		return false;
	if (it->second)
		c->flags |= client_flag_read_only;
	return true;
}

void
access_list_add_user(uid_t uid)
{
	// try_emplace keeps an existing entry as it is, so adding an already listed read-only user
	// does not give it write.
	model().access_list.try_emplace(uid, false);
}

void
access_list_remove_user(uid_t uid)
{
	model().access_list.erase(uid);
}

static void
access_list_set_read_only(uid_t uid, bool read_only)
{
	// An unlisted uid changes nothing, not even the flags of that user's connected clients.
	auto it = model().access_list.find(uid);
	if (it == model().access_list.end())
		return;
	it->second = read_only;
	// Clients already connected as this user get the new read-only state at once, not only later
	// connections.
	for (auto &c : model().clients) {
		if (client_peer_uid(c.get()) != uid)
			continue;
		if (read_only)
			c->flags |= client_flag_read_only;
		else
			c->flags &= ~client_flag_read_only;
	}
}

void
access_list_grant_write(uid_t uid)
{
	access_list_set_read_only(uid, false);
}

void
access_list_revoke_write(uid_t uid)
{
	access_list_set_read_only(uid, true);
}

std::string
access_list_text()
{
	std::string out;
	for (const auto &[uid, read_only] : model().access_list) {
		if (uid == 0)
			continue;
		struct passwd *pw = getpwuid(uid);
		out += pw != nullptr ? pw->pw_name : "unknown";
		out += read_only ? " (R)\n" : " (W)\n";
	}
	return out;
}
