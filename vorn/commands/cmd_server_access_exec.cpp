// Run operation of server-access: lists the users allowed to connect, adds
// and removes them and switches them between read-only and write access.
// Removing a user ends that user's clients.
#include "commands/cmd_message_exec.h"

#include <pwd.h>
#include <string>
#include <unistd.h>

#include "commands/arguments.h"
#include "commands/cmd_queue.h"
#include "model/client.h"
#include "model/server_access.h"

// Membership is read once here, before any change, and both the -d and the -a checks test this
// value.
exec_result
cmd_server_access_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	// With -l the list text is cut at each newline and each piece goes out through its own
	// cmdq_print call; no other flag is looked at.
	if (args_flag_count(a, 'l') != 0) {
		std::string text = access_list_text();
		size_t start = 0;
		while (start < text.size()) {
			size_t nl = text.find('\n', start);
			cmdq_print(item, "%s", text.substr(start, nl - start).c_str());
			start = nl + 1;
		}
		return EXEC_DONE;
	}
	if (args_positional_count(a) == 0) {
		cmdq_error(item, "missing user argument");
		return EXEC_ERROR;
	}
	// The user argument is format-expanded against the item's target before getpwnam sees it, so
	// the lookup uses the expanded name.
	std::string name = cmdq_expand(item, queue_item_target(item), args_positional_text(a, 0));
	struct passwd *pw = getpwnam(name.c_str());
	if (pw == nullptr) {
		cmdq_error(item, "unknown user: %s", name.c_str());
		return EXEC_ERROR;
	}
	uid_t uid = pw->pw_uid;
	// uid 0 and the server's own uid are refused, so access for the server owner can never be
	// added, removed or narrowed.
	if (uid == 0 || uid == getuid()) {
		cmdq_error(item, "%s owns the server, can't change access", name.c_str());
		return EXEC_ERROR;
	}
	bool add = args_flag_count(a, 'a') != 0, remove = args_flag_count(a, 'd') != 0;
	bool read = args_flag_count(a, 'r') != 0, write = args_flag_count(a, 'w') != 0;
	if (add && remove) {
		cmdq_error(item, "-a and -d cannot be used together");
		return EXEC_ERROR;
	}
	if (read && write) {
		cmdq_error(item, "-r and -w cannot be used together");
		return EXEC_ERROR;
	}
	bool listed = model().access_list.count(uid) != 0;
	if (remove) {
		if (!listed) {
			cmdq_error(item, "user %s not found", name.c_str());
			return EXEC_ERROR;
		}
		// Each client that is not dead and whose peer uid matches is marked to exit with value 1
		// and the message "access not allowed". This happens before the uid leaves the list.
		for (auto &c : model().clients) {
			if (client_peer_uid(c.get()) != uid || (c->flags & client_flag_dead))
				continue;
			c->exit_text = "access not allowed";
			c->exit_value = 1;
			c->exit_kind = exit_kind_return;
			c->flags |= client_flag_exit_pending;
		}
		access_list_remove_user(uid);
		return EXEC_DONE;
	}
	// -r or -w without -a adds an unlisted user first, so "-w name" for a new user both adds the
	// user and grants write access.
	if (add) {
		if (listed) {
			cmdq_error(item, "user %s is already added", name.c_str());
			return EXEC_ERROR;
		}
		access_list_add_user(uid);
	} else if ((read || write) && !listed)
		access_list_add_user(uid);
	if (!read && !write)
		return EXEC_DONE;
	if (model().access_list.count(uid) == 0) {
		cmdq_error(item, "user %s not found", name.c_str());
		return EXEC_ERROR;
	}
	if (write)
		access_list_grant_write(uid);
	else
		access_list_revoke_write(uid);
	return EXEC_DONE;
}
