// Files and standard streams read and written through a client: the server
// asks the client process to open the path ("-" for its standard input or
// output) and the data goes between them in pieces, so that the client's
// working directory and permissions apply. Without a client that can do it
// (none, or an attached client) the server opens a path itself, and "-" is
// EBADF. Callbacks always run from a later loop pass. A client that goes
// away ends its streams with EINTR; the callbacks still run so that the
// command waiting on them can go on, and should then do nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/cmd_host.h"

struct client;
struct peer_message;

// The callback types are the commands layer's (commands/cmd_host.h).

// More than limit bytes end the stream with EFBIG.
void stream_read(client *c, const std::string &path, stream_read_done_fn done, void *arg,
    stream_read_data_fn on_data = nullptr, size_t limit = SIZE_MAX);
// Writes data to path ("-" is the client's standard output), appending when
// flags have O_APPEND and truncating otherwise.
void stream_write(client *c, const std::string &path, int flags, std::string data,
    stream_write_done_fn done, void *arg);

// The client's messages for its streams (sizes checked by the caller).
void stream_on_read_data(client *c, const peer_message *m);
void stream_on_read_done(client *c, const peer_message *m);
// MSG_WRITE_READY for a stream other than standard output and error.
void stream_on_write_ready(client *c, const peer_message *m);
// Whether a stream of c ended because c has gone.
bool stream_client_gone(const client *c);
// A lost client's streams end with EINTR.
void stream_client_lost(client *c);
