// Configuration loading: the start-up files, files and text loaded later
// (source-file), and the errors they produce (causes), kept until they can
// be shown in a pane or printed to a client. Process-wide state, used from
// the server loop only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct client;
struct queue_item;
struct session;

// The start-up files in order (the defaults or -f), set by the program's
// start-up; with config_quiet a missing file is no error (only the defaults
// are quiet).
extern std::vector<std::string> config_file_list;
extern int config_quiet;
// The client that started the server, while the start-up files load (its
// held item keeps it alive until then); null otherwise.
extern client *cfg_client;
// Causes collected and not yet shown.
extern std::vector<std::string> cfg_causes;

// Parse a file (or text under the name path) and queue its commands after
// item, or on the global queue without one. 0, or -1 with a cause added.
// new_item (may be null) receives the last queued item.
int cfg_load_path(const char *path, client *c, queue_item *item, int flags, queue_item **new_item);
int cfg_load_text(std::string_view text, const char *path, client *c, queue_item *item, int flags,
    queue_item **new_item);

// Loads the start-up files (config_file_list) and holds back the first
// client's commands until they have run.
void cfg_begin();
void cfg_record_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void cfg_print_errors(queue_item *item);
void cfg_show_errors(session *s);
// Forgets all state (tests, and a server that starts over).
void cfg_reset();
