// Section checks and the life of configuration sets: every section of a
// new set is checked (targets resolved, dependent defaults filled in,
// contradictions refused, TLS context built) before the set can be deployed
// in place of the running one. Main thread only.
#pragma once

struct SERVICE_OPTIONS;
struct layer_hooks;

// Fills TABLE's section check and TLS release hooks.
void conf_check_hooks(layer_hooks *table);
int conf_check(SERVICE_OPTIONS *section, bool final);
// Reads and checks a new set from the kept configuration name; 0 or 1
// (the new set is freed on failure).
int conf_reload(int mode);
// Makes the new set the deployed one (numbering its sections).
void conf_deploy();
// Frees the new (false) or the deployed (true) set.
void conf_free(bool deployed);

