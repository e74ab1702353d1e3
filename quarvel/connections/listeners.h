// Listening sockets of a configuration set: bound for each section, or
// taken over from the running set when an address stays, so that a reload
// never stops listening on it; closed when the set goes. Main thread only.
#pragma once

#include <vector>

struct conf_set;

// Gives every section of SET its listening sockets. A socket of OLD (the
// running set, or null at start-up) with the same address is taken over
// instead of bound again: its slot in OLD goes into TAKEN, for the caller
// to clear once SET is deployed. 0; or 1 with every socket opened here
// closed again and OLD untouched.
int listeners_bind(conf_set *set, conf_set *old, std::vector<int *> *taken);

// Closes the sockets SET's sections opened themselves (not those taken
// over, listed in TAKEN) without removing any file: the set was never
// deployed.
void listeners_undo(conf_set *set, const std::vector<int *> &taken);

// Closes the listening sockets of SET's sections, removing the files of
// Unix sockets; slots taken over by another set are -1 already.
void listeners_close(conf_set *set);
