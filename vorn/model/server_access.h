// The server's access list: which users may connect, and which of them
// only read. Keyed by user id; the server's own user and root are always
// listed after a reset.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

#include "model/server_model.h"

struct client;

void access_list_reset();
// False when the client's user may not connect; marks read-only users.
bool access_list_admit(client *c, uid_t peer_uid);
void access_list_add_user(uid_t uid);
void access_list_remove_user(uid_t uid);
void access_list_grant_write(uid_t uid);
void access_list_revoke_write(uid_t uid);
// One line per listed user other than root: "name (R)" or "name (W)".
std::string access_list_text();
