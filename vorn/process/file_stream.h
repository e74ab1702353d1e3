// Files and standard input read through a client: the server asks the
// client process to open the path ("-" for its standard input) and the data
// comes back in pieces. Without a client that can do it (none, or an
// attached client) the server reads a path itself, and standard input is
// EBADF. The callback always runs from a later loop pass.
#pragma once

#include <string>

struct client;
struct peer_message;

// error is 0 or a system error number; data is everything read.
using stream_read_done_fn = void (*)(int error, std::string &data, void *arg);

void stream_read(client *c, const std::string &path, stream_read_done_fn done, void *arg);
// The client's messages for its read streams.
void stream_on_read_data(client *c, const peer_message *m);
void stream_on_read_done(client *c, const peer_message *m);
// A lost client's streams end with EINTR.
void stream_client_lost(client *c);
